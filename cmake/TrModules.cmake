# tr_add_module(NAME [DEPS target...])
#   One static library tr_NAME from every .cc in the calling folder (an
#   INTERFACE library while the folder has none). Include paths are rooted at
#   src/, so code includes "base/result.h", "model/json.h" and so on.
function(tr_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(srcs)
    add_library(tr_${name} STATIC ${srcs})
    target_include_directories(tr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(tr_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tr_${name} INTERFACE)
    target_include_directories(tr_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(tr_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tr_add_tests(NAME [DEPS target...])
#   One GoogleTest executable NAME_tests from every *_test.cc in the calling
#   folder, registered with ctest as one test. Tests run with the folder's
#   testdata/ (if any) reachable through TR_TESTDATA_DIR and a private HOME.
function(tr_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT srcs)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_testutil.cc)
  add_executable(${name}_tests ${srcs} ${helpers})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} tr_testsupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    TR_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    TR_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name}_tests)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "HOME=${PROJECT_BINARY_DIR}/test-home;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# tr_add_benchmark(NAME SOURCES... DEPS target...)
function(tr_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
