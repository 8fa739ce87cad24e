# Project code is warning-free. GCC 12 at -O2/-O3 reports false -Wstringop-overflow,
# -Wstringop-overread, -Warray-bounds and -Wrestrict inside inlined std::vector and std::string
# code (a vector insert from a std::array, for one), and a false
# -Wmaybe-uninitialized for a std::optional holding a shared_ptr; the sanitized test build keeps
# those warnings.
set(QUORVEL_WARNINGS -Wall -Wextra -Werror
    $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict -Wno-maybe-uninitialized>)

# quorvel_library(<target> [SOURCES_DIR <dir>] [PUBLIC <deps>...] [PRIVATE <deps>...])
#
# Builds one library from every .cpp under the calling folder (recursively), except
# *_test.cpp, which form the library's test program <target>_tests, and the folders below
# that have a CMakeLists.txt of their own (another library). The repository root is the
# include root. Project code compiles with -Wall -Wextra -Werror.
function(quorvel_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;TEST_DEPS" ${ARGN})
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
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(QUORVEL_TESTS AND test_sources)
    quorvel_test(${target}_tests SOURCES ${test_sources} DEPS ${target} ${ARG_TEST_DEPS})
  endif()
endfunction()

# quorvel_test(<name> SOURCES <files>... DEPS <targets>...)
# One GoogleTest program, run by ctest. Tests find the shared vectors through
# QUORVEL_TESTDATA_DIR; a missing file fails the test.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_compile_definitions(${name} PRIVATE QUORVEL_TESTDATA_DIR="${QUORVEL_TESTDATA_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()
