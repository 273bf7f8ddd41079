# The graph, totalizer, log interval and link health windows.
add_library(k740_views STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Graph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TotalizerWin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogIntervalWin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkHealthWin.cpp
)
target_include_directories(k740_views PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(k740_views PUBLIC k740_state k740_platform k740_gui Qt6::Widgets)
