# The activation engine of the script sprites: its own library, built without
# contraction of multiply-adds so that its rounding is the same everywhere.
add_library(pel_script_activation STATIC ${CMAKE_CURRENT_LIST_DIR}/ZvmActivation.cpp)
target_include_directories(pel_script_activation PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pel_script_activation PUBLIC pel_sprite pel_base pel_platform)
target_compile_options(pel_script_activation PRIVATE -ffp-contract=off)

# The folder's own library gathers every source and test of the folder; at
# the end of the folder the engine's source leaves it for the library above,
# and the engine's test is built here unless the folder's library built it.
function(pel_activation_finish)
  if(TARGET pel_script_bind)
    get_target_property(kind pel_script_bind TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      get_target_property(srcs pel_script_bind SOURCES)
      list(FILTER srcs EXCLUDE REGEX "/ZvmActivation\\.cpp$")
      set_property(TARGET pel_script_bind PROPERTY SOURCES ${srcs})
      target_link_libraries(pel_script_bind PUBLIC pel_script_activation)
    else()
      target_link_libraries(pel_script_bind INTERFACE pel_script_activation)
    endif()
  endif()
  if(NOT TARGET pel_script_bind_ZvmActivationTest)
    set(exe pel_script_activation_ZvmActivationTest)
    add_executable(${exe} ${CMAKE_CURRENT_LIST_DIR}/tests/ZvmActivationTest.cpp)
    target_link_libraries(${exe} PRIVATE pel_script_activation pel_testsupport GTest::gtest
                                         GTest::gmock)
    gtest_discover_tests(${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES LABELS script DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
cmake_language(DEFER CALL pel_activation_finish)
