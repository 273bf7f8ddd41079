# Desktop integration: the programs (their install rules stand with their targets), a desktop
# entry that opens configuration files with k740, the file type of those files, and a user
# service for a front end without a window.
# Included from the top-level CMakeLists.txt after include(GNUInstallDirs).
include(GNUInstallDirs)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/k740.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvane-k740.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# A user service running the front end without a window for one port (k740-headless@ttyUSB0).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/k740-headless@.service
        DESTINATION lib/systemd/user)

# Refresh the file-type and desktop databases of a live install; a staged install (DESTDIR, as
# package builds do) leaves that to the package's own triggers.
find_program(K740_UPDATE_MIME_DATABASE update-mime-database)
find_program(K740_UPDATE_DESKTOP_DATABASE update-desktop-database)
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        if(EXISTS \"${K740_UPDATE_MIME_DATABASE}\")
            execute_process(COMMAND \"${K740_UPDATE_MIME_DATABASE}\"
                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
        endif()
        if(EXISTS \"${K740_UPDATE_DESKTOP_DATABASE}\")
            execute_process(COMMAND \"${K740_UPDATE_DESKTOP_DATABASE}\"
                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
        endif()
    endif()
")
