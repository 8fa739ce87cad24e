# Project code is warning-free. GCC 12 at -O2/-O3 reports false -Wstringop-overflow,
# -Wstringop-overread, -Warray-bounds and -Wrestrict inside inlined std::vector and std::string
# code (a vector insert from a std::array, for one), and a false
# -Wmaybe-uninitialized for a std::optional holding a shared_ptr; the sanitized test build keeps
# those warnings.
#
# GCC 12 also takes the sized delete of a coroutine frame allocated through Asio's recycling
# allocator (aligned_alloc paired with the frame's own operator delete) for a mismatched
# new/delete once it inlines the frame; every file with coroutines would need it silenced, so it
# is off for GCC 12 only.
set(QUORVEL_WARNINGS -Wall -Wextra -Werror
    $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict -Wno-maybe-uninitialized>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)

set(QUORVEL_LIB_UNITY_BATCH 8 CACHE STRING "Library files per unity unit (OFF: no unity build)")

# quorvel_library(<target> [SOURCES_DIR <dir>] [PUBLIC <deps>...] [PRIVATE <deps>...]
#                 [TEST_DEPS <deps>...] [TEST_UNITY_BATCH <n>] [TESTDATA])
#
# Builds one library from every .cpp under the calling folder (recursively), except
# *_test.cpp, which form the library's test program <target>_tests, and the folders below
# that have a CMakeLists.txt of their own (another library). The repository root is the
# include root. Project code compiles with -Wall -Wextra -Werror.
function(quorvel_library target)
  cmake_parse_arguments(ARG "TESTDATA" "TEST_UNITY_BATCH" "PUBLIC;PRIVATE;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  set(nested_dirs "")
  foreach(list_file IN LISTS nested_lists)
    get_filename_component(dir "${list_file}" DIRECTORY)
    list(APPEND nested_dirs "${dir}/")
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    set(nested FALSE)
    foreach(dir IN LISTS nested_dirs)
      string(FIND "${src}" "${dir}" at)
      if(at EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(nested)
      # built by the folder's own library
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_bench\\.cpp$" OR src MATCHES "/main\\.cpp$")
      # benchmarks and program entry points belong to their own targets
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  if(NOT QUORVEL_LIB_UNITY_BATCH STREQUAL "OFF")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_LIB_UNITY_BATCH})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(QUORVEL_TESTS AND test_sources)
    set(testdata "")
    if(ARG_TESTDATA)
      set(testdata TESTDATA)
    endif()
    quorvel_test(${target}_tests SOURCES ${test_sources} DEPS ${target} ${ARG_TEST_DEPS}
                 UNITY_BATCH ${ARG_TEST_UNITY_BATCH} ${testdata})
  endif()
endfunction()

# Test programs compile as unity builds: their files share GoogleTest's and the project's
# headers, which a batch then parses once instead of once per file (half the CPU time of the
# test programs under the sanitizers). Test files keep their helpers and tests in an anonymous
# namespace with names of their own, so that files of a batch do not clash.
set(QUORVEL_TEST_UNITY_BATCH 4 CACHE STRING "Test files per unity unit (0: one unit per program; OFF: no unity build)")

# quorvel_test(<name> SOURCES <files>... DEPS <targets>... [UNITY_BATCH <n>] [TESTDATA])
# One GoogleTest program, run by ctest. With TESTDATA its tests find the shared vectors through
# QUORVEL_TESTDATA_DIR; a missing file fails the test. Only the programs that read them get the
# definition: it is an absolute path, which the compiler cache cannot rewrite, so every object
# compiled with it misses the cache in a clone at another path. UNITY_BATCH overrides
# QUORVEL_TEST_UNITY_BATCH for a program whose files are each heavy.
function(quorvel_test name)
  cmake_parse_arguments(ARG "TESTDATA" "UNITY_BATCH" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  list(LENGTH ARG_SOURCES source_count)
  if(source_count GREATER 1)
    quorvel_test_unity(${name} ${ARG_UNITY_BATCH})
  endif()
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  if(ARG_TESTDATA)
    target_compile_definitions(${name} PRIVATE QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# quorvel_test_unity(<target> [<batch>])
# The unity build of a test program, batched by <batch> or else QUORVEL_TEST_UNITY_BATCH.
# quorvel_test applies it; test programs made with add_executable call it themselves.
function(quorvel_test_unity target)
  set(batch ${QUORVEL_TEST_UNITY_BATCH})
  if(ARGC GREATER 1 AND NOT QUORVEL_TEST_UNITY_BATCH STREQUAL "OFF")
    set(batch ${ARGV1})
  endif()
  if(NOT batch STREQUAL "OFF")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC takes every file a unity unit includes for a header, so a coroutine frame or class of a
    # project template instantiated with a test's lambda or anonymous-namespace type draws
    # -Wsubobject-linkage. The warning guards against one header defining such a type in several
    # translation units; a test file is included by exactly one unity unit, so there is none. The
    # libraries, built file by file, keep the warning.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# quorvel_build_paths(<target> <name>=<path>...)
# The absolute paths a test finds at run time (the built programs, files of the source tree),
# as constants of tests/support/build_paths.hpp defined in a small source CMake generates for
# <target>, instead of -D definitions: an absolute path on a compile line makes every object
# compiled with it miss the compiler cache in a clone at another path, where this way only the
# generated object does. A program gets each name from exactly one of the targets it links.
function(quorvel_build_paths target)
  set(content "#include \"tests/support/build_paths.hpp\"\n\nnamespace quorvel_build_paths {\n")
  foreach(pair IN LISTS ARGN)
    if(NOT pair MATCHES "^([a-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "quorvel_build_paths: '${pair}' is not <name>=<path>")
    endif()
    string(APPEND content "const char* const ${CMAKE_MATCH_1} = \"${CMAKE_MATCH_2}\";\n")
  endforeach()
  string(APPEND content "}  // namespace quorvel_build_paths\n")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp")
  file(GENERATE OUTPUT "${source}" CONTENT "${content}")
  target_sources(${target} PRIVATE "${source}")
  set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()
