# The setpoint and flow-averaging windows and the soft start, alarm and name dialogs.
add_library(k740_controls STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ControlWidgets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SetPointEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlowAvg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SoftStart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlowAlarms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrackingAlarm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChangeName.cpp
)
target_include_directories(k740_controls PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(k740_controls PUBLIC k740_state k740_platform k740_gui Qt6::Widgets)
