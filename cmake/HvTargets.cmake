# Small helpers so every folder declares its targets the same way.

# hv_library(NAME SOURCES... [DEPS ...]) - a static library whose headers are included as
# "folder/file.h" from the source root.
function(hv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# hv_test(NAME SOURCES... [DEPS ...]) - a GoogleTest executable registered with CTest. Tests run
# with Qt's offscreen platform and in their own temporary HOME-like folders where they ask for one.
function(hv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # The environment is set by a file that CTest reads after the discovered tests: a list given
  # through gtest_discover_tests' PROPERTIES would be split into separate properties.
  set(env "QT_QPA_PLATFORM=offscreen"
          "HV_BUILD_DIR=${PROJECT_BINARY_DIR}"
          "HV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
          # Settings, registry file and instance socket of a test never touch the user's own.
          "HV_CONFIG_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.home/config"
          "HV_DATA_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.home/data"
          "HV_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.home/run")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}.home/config ${CMAKE_CURRENT_BINARY_DIR}/${name}.home/data
       ${CMAKE_CURRENT_BINARY_DIR}/${name}.home/run)
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# hv_bench(NAME SOURCES... [DEPS ...]) - a Google Benchmark executable, run by `./hv bench`.
function(hv_bench name)
  if(NOT HV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY HV_BENCHMARKS ${name})
endfunction()

# hv_fuzz(NAME SOURCES... [DEPS ...]) - a libFuzzer target. With HV_FUZZ (clang) it is the fuzzer
# that `./hv fuzz` runs; in every other build the same code replays its seeds once as a test, so the
# targets always compile and each seed passes through them, under the sanitizers too. The seeds are
# in the target's folder: NAME_seeds (without the "fuzz_") or else seeds.
function(hv_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(HV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY HV_FUZZ_TARGETS ${name})
    return()
  endif()
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  string(REGEX REPLACE "^fuzz_" "" short ${name})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${short}_seeds)
  if(NOT IS_DIRECTORY ${seeds})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  endif()
  add_test(NAME ${name}_seeds COMMAND ${name} ${seeds})
  set_tests_properties(${name}_seeds PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endfunction()

# hv_tool_link(LIB...) - links an area's libraries into hvtool (call before tools/ is added).
function(hv_tool_link)
  set_property(GLOBAL APPEND PROPERTY HV_TOOL_LIBS ${ARGN})
endfunction()
