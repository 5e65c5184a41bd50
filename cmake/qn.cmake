# Helpers shared by the folders' build files.

# Every library sees the others only through their public headers. Each library gets two include
# roots in the build tree: a private one where its own folder appears whole (its sources include
# their internals), and a public one with a link per public header (every header but *_internal.h),
# which is all that a library linking it is given. An include of a library that is not linked, or of
# another library's internals, does not compile.
function(qn_expose_headers name folder)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${folder})
  set(priv ${CMAKE_BINARY_DIR}/include-private/${name})
  set(pub ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(rel_parent ${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${priv}/${rel_parent})
  if(NOT EXISTS ${priv}/${rel})
    file(CREATE_LINK ${folder} ${priv}/${rel} SYMBOLIC)
  endif()
  file(REMOVE_RECURSE ${pub})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  foreach(h ${headers})
    if(NOT h MATCHES "_internal\\.h$")
      get_filename_component(h_dir ${pub}/${rel}/${h} DIRECTORY)
      file(MAKE_DIRECTORY ${h_dir})
      file(CREATE_LINK ${folder}/${h} ${pub}/${rel}/${h} SYMBOLIC)
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${pub})
  target_include_directories(${name} PRIVATE ${priv})
  target_include_directories(${name} PUBLIC ${pub})
  set_property(GLOBAL APPEND PROPERTY QN_LIBRARY_TABLE "${name}=${rel}")
endfunction()

# qn_library(<name> <folder> [RECURSE] [EXCLUDE <files...>]): one static library from the .cpp
# files of a source folder (and its sub-folders with RECURSE).
function(qn_library name folder)
  cmake_parse_arguments(L "RECURSE" "" "EXCLUDE" ${ARGN})
  if(L_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  endif()
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${folder}/${x})
  endforeach()
  add_library(${name} STATIC ${sources})
  qn_expose_headers(${name} ${folder})
endfunction()

# The library table for the include check: one line per library, its folder and its link line.
function(qn_write_library_table path)
  get_property(rows GLOBAL PROPERTY QN_LIBRARY_TABLE)
  set(text "")
  foreach(row ${rows})
    string(REPLACE "=" ";" parts ${row})
    list(GET parts 0 name)
    list(GET parts 1 rel)
    string(APPEND text "${name} ${rel} $<JOIN:$<TARGET_PROPERTY:${name},LINK_LIBRARIES>, >\n")
  endforeach()
  file(GENERATE OUTPUT ${path} CONTENT "${text}")
endfunction()

# qn_test_program(<name> LABEL <label> FOLDER <folder> [HANG_LIMIT <s>] [ALONE <files...>] LIBS <libs...>):
# one GoogleTest program from every .cpp of a test folder, registered with CTest under the label;
# HANG_LIMIT replaces the run's default time limit for each of its tests; ALONE names files of the
# folder that are never batched (below).
function(qn_test_program name)
  cmake_parse_arguments(T "" "LABEL;FOLDER;HANG_LIMIT" "LIBS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${T_FOLDER}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Fixtures and oracles are found from the source tree's tests folder, whatever path the compiler
  # was given for the file that names them.
  target_compile_definitions(${name} PRIVATE QN_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Test programs carry line tables only (enough for backtraces and sanitizer reports) and are
  # optimised for debugging (-Og): the code under test is the libraries', built as configured, and full
  # debug information or -O2 nearly double the time to compile a test file. -Og compiles a test batch
  # in about two thirds of the time of -O1 (9 s against 13 s for a batch of game tests, a quarter off
  # all the test programs), and the programs run as fast: their time goes in the libraries' code, the
  # driver and the processes they start. (Precompiled headers were tried and cost more than they
  # saved: a 128 MB header image mapped into every compile.)
  # g++ 12 warns of array bounds and overflows inside its own std::string concatenation in test code
  # (a known false positive of that compiler); the library code keeps the warning.
  target_compile_options(${name} PRIVATE -fexceptions -frtti $<$<CONFIG:RelWithDebInfo>:-Og -g1> -Wno-array-bounds
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>)
  # In the sanitizer build, UBSan checks the libraries' and the game's code, which is what runs under
  # test; a test file is checked by ASan alone. UBSan's checks on the test framework's templates
  # nearly doubled the time to compile a test file (60 s against 36 s for a batch of game tests).
  # Without UBSan, g++ 12 at -O1 takes std::regex's std::function members for uninitialised (a
  # false positive inside the standard library).
  if(QN_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined -Wno-maybe-uninitialized)
  endif()
  # A build made by scripts/build compiles test files in batches (one translation unit per few
  # files): each file's share of the test framework's headers and macros is parsed once per batch,
  # which roughly halves the time to build the tests from clean (batches of 16 files take a quarter
  # less processor time than batches of 8). A build configured by hand keeps one unit per file, so
  # that an edit to one test recompiles one file. Test files of one program therefore never define
  # the same name at file scope; a file that does (a fixture's constant or fake of the same name as
  # another file's) is named ALONE and compiled on its own. A batch includes its files, so the
  # compiler takes each for a header and would warn of fixtures in anonymous namespaces.
  if(QN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    foreach(file ${T_ALONE})
      if(NOT EXISTS ${T_FOLDER}/${file})
        message(FATAL_ERROR "qn_test_program(${name}): ALONE names ${file}, which is not in ${T_FOLDER}")
      endif()
      set_source_files_properties(${T_FOLDER}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set(timeout "")
  if(T_HANG_LIMIT)
    set(timeout TIMEOUT ${T_HANG_LIMIT})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${T_LABEL} ${timeout}
    DISCOVERY_TIMEOUT 60)
endfunction()

# A sanitizer build takes what the build makes with its own tools and the same bytes in every build
# flavour (the SPIR-V tables, the cooked shader variants and blobs embedded in the libraries, the
# game's cooked tree) from the normal build named here: scripts/build brings that build's copies up
# to date (target qn_shared_outputs and cooked) and names it. Empty: this build makes its own.
set(QN_SHARE_FROM "" CACHE PATH "a normal build folder whose generated sources and cooked tree this build copies")

# qn_copy_shared(<output>): <output> is copied from the same place in the QN_SHARE_FROM build.
function(qn_copy_shared output)
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${output})
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${QN_SHARE_FROM}/${rel} ${output}
    DEPENDS ${QN_SHARE_FROM}/${rel}
    COMMENT "copying ${rel} from ${QN_SHARE_FROM}"
    VERBATIM)
endfunction()

# qn_shared_outputs(<files...>): in a build that makes its own, the files join the target
# qn_shared_outputs, which a sanitizer build asks of this one before copying them.
function(qn_shared_outputs)
  list(GET ARGN 0 first)
  file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${first})
  string(MAKE_C_IDENTIFIER "qn_shared_${rel}" name)
  add_custom_target(${name} DEPENDS ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QN_SHARED_OUTPUT_TARGETS ${name})
endfunction()

# The target that makes every shared output (called once the tree is read).
function(qn_shared_outputs_target)
  get_property(targets GLOBAL PROPERTY QN_SHARED_OUTPUT_TARGETS)
  add_custom_target(qn_shared_outputs)
  if(targets)
    add_dependencies(qn_shared_outputs ${targets})
  endif()
endfunction()

# qn_bench_program(<name> <sources...> LIBS <libs...>)
function(qn_bench_program name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  # Optimised as configured, with line tables only: a profile of a benchmark names its functions and
  # lines, and a benchmark file with a template library's headers compiles in about two thirds of
  # the time of full debug information (9 s against 13 s for the pose bench).
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/qn_shaders.cmake)
