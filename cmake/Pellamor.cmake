# pel_library(<name> LABEL <label> [DEPS <targets>...] [SYSTEM <libs>...]
#             [TEST_ENV <VAR=value>...])
#
# Builds the static library <name> from the *.cpp files of the current folder
# and its kernels/ folder, and a GoogleTest executable <name>_tests from its
# tests/ folder, registered with CTest under <label>, its tests run with the
# TEST_ENV variables set.
function(pel_library name)
  cmake_parse_arguments(PL "" "LABEL" "DEPS;SYSTEM;TEST_ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/kernels/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/kernels/*.S)
  if(srcs)
    add_library(${name} STATIC ${srcs})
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
  foreach(test_src IN LISTS tests)
    get_filename_component(stem ${test_src} NAME_WE)
    set(test_exe ${name}_${stem})
    add_executable(${test_exe} ${test_src})
    target_link_libraries(${test_exe} PRIVATE ${name} pel_testsupport GTest::gtest GTest::gmock)
    gtest_discover_tests(${test_exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${PL_LABEL} ENVIRONMENT "${PL_TEST_ENV}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# pel_fuzz_target(<name> SOURCES <files> DEPS <targets>)
#
# With PEL_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is
# built against a small driver that replays the files named on its command
# line, so every target keeps compiling and its seeds run under CTest.
function(pel_fuzz_target name)
  cmake_parse_arguments(PF "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(PEL_FUZZ)
    add_executable(${name} ${PF_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${PF_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/ReplayDriver.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${PF_DEPS})
  if(NOT PEL_FUZZ)
    add_test(NAME ${name}_replay COMMAND ${name} ${PF_SEEDS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz)
  endif()
endfunction()
