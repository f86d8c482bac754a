# Install rules of the clock: the executable and its archives in
# <prefix>/lib/pellamor/ (the clock finds its archives beside itself),
# bin/pellamor a link to it, the desktop entry and the icon.
set(pel_clock_home lib/pellamor)
install(TARGETS pellamor RUNTIME DESTINATION ${pel_clock_home})
install(FILES ${PROJECT_BINARY_DIR}/clock/formlumo.bxd ${PROJECT_BINARY_DIR}/clock/sunny.bxd
        DESTINATION ${pel_clock_home})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(REMOVE \"\${bin}/pellamor\")
  file(CREATE_LINK ../${pel_clock_home}/pellamor \"\${bin}/pellamor\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/pellamor -> ../${pel_clock_home}/pellamor\")
")
install(FILES ${PROJECT_SOURCE_DIR}/assets/clock/pellamor.desktop DESTINATION share/applications)
install(FILES ${PROJECT_BINARY_DIR}/assets/clock/icon/pellamor.png
        DESTINATION share/icons/hicolor/128x128/apps)

# The layout an install gives, checked in a scratch prefix.
add_test(NAME pel_install_layout
         COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
                 -DPREFIX=${PROJECT_BINARY_DIR}/install-test
                 -P ${PROJECT_SOURCE_DIR}/cmake/tests/InstallTest.cmake)
set_tests_properties(pel_install_layout PROPERTIES LABELS tools)
find_program(PEL_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(PEL_DESKTOP_FILE_VALIDATE)
  add_test(NAME pel_desktop_entry_valid
           COMMAND ${PEL_DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/assets/clock/pellamor.desktop)
  set_tests_properties(pel_desktop_entry_valid PROPERTIES LABELS tools FAIL_REGULAR_EXPRESSION ".")
endif()
