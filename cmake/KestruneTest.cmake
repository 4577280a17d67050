# kestrune_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1])
# One GoogleTest executable registered with CTest test by test. Every test
# runs with its own KESTRUNE_ROOT below the build tree unless it sets one.
function(kestrune_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests are no product files (cmake/KestruneVersion.cmake).
  set_property(TARGET ${name} PROPERTY KESTRUNE_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  set(_labels unit)
  if(T_LABELS)
    set(_labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # gtest_discover_tests splits a list-valued property into separate
    # arguments, so each variable goes in a property of its own.
    PROPERTIES LABELS "${_labels}" TIMEOUT 300
               ENVIRONMENT "KESTRUNE_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp"
               ENVIRONMENT_MODIFICATION "KESTRUNE_BIN_DIR=set:${CMAKE_BINARY_DIR}/bin")
endfunction()
