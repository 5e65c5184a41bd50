# Helpers shared by the folders' build files.

# qn_library(<name> <folder>): one static library from every .cpp file of a source folder.
function(qn_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()

# qn_test_program(<name> LABEL <label> FOLDER <folder> LIBS <libs...>): one GoogleTest program
# from every .cpp of a test folder, registered with CTest under the label.
function(qn_test_program name)
  cmake_parse_arguments(T "" "LABEL;FOLDER" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${T_FOLDER}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Test programs carry line tables only (enough for backtraces and sanitizer reports): full
  # debug information nearly doubles the time to compile a test file.
  target_compile_options(${name} PRIVATE -fexceptions -frtti $<$<CONFIG:RelWithDebInfo>:-g1>)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()

# qn_bench_program(<name> <sources...> LIBS <libs...>)
function(qn_bench_program name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
