#The chart drawing alone(Qt GUI, no widgets) : k740ctl plot draws with it too.
add_library(k740_log_chart STATIC ${CMAKE_CURRENT_LIST_DIR} / LogChart.cpp)
    target_include_directories(k740_log_chart PUBLIC ${PROJECT_SOURCE_DIR} / src)
        target_link_libraries(k740_log_chart PUBLIC k740_logformat Qt6::Gui)

#The chart window the File menu opens on a log.
            add_library(k740_log_chart_window STATIC ${CMAKE_CURRENT_LIST_DIR} / LogChartWin.cpp)
                target_include_directories(k740_log_chart_window PUBLIC ${PROJECT_SOURCE_DIR} / src)
                    target_link_libraries(
                        k740_log_chart_window PUBLIC k740_log_chart k740_platform Qt6::Widgets)
