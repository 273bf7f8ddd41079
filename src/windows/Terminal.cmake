# The command window and the factory tuning dialogs (PID adjust, D/A control).
add_library(k740_terminal STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/CmdWin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/PidAdjust.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/D2Acontrol.cpp
)
target_include_directories(k740_terminal PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(k740_terminal PUBLIC k740_state k740_platform k740_gui Qt6::Widgets)
