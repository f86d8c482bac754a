# pel_library(<name> LABEL <label> [DEPS <targets>...] [SYSTEM <libs>...]
#             [THREADED <units>...] [TEST_ENV <VAR=value>...] [EXCLUDE <files>...]
#             [SELF_REGISTERING])
#
# Builds the library <name> (static, or shared with PEL_SHARED_LIBS) from the *.cpp files of the current folder
# and its kernels/ folder (less the EXCLUDE file names), and a GoogleTest executable <name>_tests from its
# tests/ folder, registered with CTest under <label>, its tests run with the
# TEST_ENV variables set.
#
# THREADED names the test units (file names without .cpp, e.g. ESocketTest)
# that use threads, sockets, message queues, windows or timing. Their tests
# also get the label `threaded`, which `make tsan` builds under
# ThreadSanitizer and runs (target pel_threaded_tests, `ctest -L threaded`).
# A new threaded test joins by adding its unit to THREADED of its folder.
#
# SELF_REGISTERING marks a library whose objects announce themselves when the
# program starts (script classes that scripts reach by name only). A static
# link would leave out every such object nothing names, so the library's own
# tests then link all of it.
function(pel_library name)
  cmake_parse_arguments(PL "SELF_REGISTERING" "LABEL" "DEPS;SYSTEM;THREADED;TEST_ENV;EXCLUDE" ${ARGN})
  # Leak checks leave out what outside libraries keep on purpose.
  if(NOT PL_TEST_ENV MATCHES "LSAN_OPTIONS=")
    list(APPEND PL_TEST_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/kernels/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/kernels/*.S)
  foreach(excluded IN LISTS PL_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(${name} ${PEL_LIBRARY_KIND} ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${PL_DEPS} ${PL_SYSTEM})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${PL_DEPS} ${PL_SYSTEM})
  endif()

  # One test executable per unit (tests/<Unit>Test.cpp -> <name>_<Unit>Test),
  # so that units build, link and fail apart.
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT PL_LABEL)
    set(PL_LABEL ${name})
  endif()
  foreach(unit IN LISTS PL_THREADED)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${unit}.cpp)
      message(FATAL_ERROR "THREADED names ${unit}, which has no tests/${unit}.cpp")
    endif()
  endforeach()
  set(tested ${name})
  if(PL_SELF_REGISTERING AND srcs AND PEL_LIBRARY_KIND STREQUAL "STATIC")
    set(tested "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  endif()
  foreach(test_src IN LISTS tests)
    get_filename_component(stem ${test_src} NAME_WE)
    set(test_exe ${name}_${stem})
    add_executable(${test_exe} ${test_src})
    target_link_libraries(${test_exe} PRIVATE ${tested} pel_testsupport GTest::gtest GTest::gmock)
    gtest_discover_tests(${test_exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${PL_LABEL} ENVIRONMENT "${PL_TEST_ENV}"
      DISCOVERY_TIMEOUT 60)
    if(stem IN_LIST PL_THREADED)
      # The discovered tests get their second label in a script that CTest
      # reads after the discovery's (a list does not pass through its
      # PROPERTIES intact).
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${test_exe}_threaded.cmake)
      file(WRITE ${script}
           "if(${test_exe}_TESTS)\n"
           "  set_tests_properties(\${${test_exe}_TESTS} PROPERTIES LABELS \"${PL_LABEL};threaded\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
      set_property(GLOBAL APPEND PROPERTY PEL_THREADED_TESTS ${test_exe})
    endif()
  endforeach()
endfunction()

# pel_fuzz_target(<name> SOURCES <files> DEPS <targets> SEEDS <files or folders>)
#
# With PEL_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is
# built against a small driver that replays the files named on its command
# line, so every target keeps compiling and its seeds run under CTest. Every
# target is listed with its seeds in <build>/fuzz/targets.txt for the smoke
# run (scripts/fuzz-smoke.sh).
file(WRITE ${PROJECT_BINARY_DIR}/fuzz/targets.txt "")
function(pel_fuzz_target name)
  cmake_parse_arguments(PF "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(PEL_FUZZ)
    add_executable(${name} ${PF_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${PF_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayDriver.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${PF_DEPS})
  add_dependencies(${name} fuzz_seeds)
  set_property(GLOBAL APPEND PROPERTY PEL_FUZZ_TARGETS ${name})
  string(REPLACE ";" " " seed_words "${PF_SEEDS}")
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz/targets.txt "${name} ${seed_words}\n")
  if(NOT PEL_FUZZ)
    add_test(NAME ${name}_replay COMMAND ${name} ${PF_SEEDS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  endif()
endfunction()
