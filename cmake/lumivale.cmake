# Build helpers shared by every folder.

# lumivale_library(<target> [DEPS <targets...>] [EXCLUDE <regex>])
# Builds a static library from every .cpp below the calling folder (new files join without
# editing CMake). Files ending in _main.cpp are left out: they belong to programs; so are the
# files whose path matches EXCLUDE (a smaller library of the same folder builds them).
function(lumivale_library target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lumivale_test_program(<name> DIR <folders...> [DEPS <targets...>])
# One GoogleTest program per library: every *_test.cpp in the folders. Test names in ctest are
# "<prefix>.<Suite>.<Test>" with the library's prefix, so `ctest -R core` picks a library and
# `ctest -R <Suite>` one topic: name suites after what they cover.
function(lumivale_test_program name)
  cmake_parse_arguments(ARG "" "PREFIX" "DIR;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIR})
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/source_dir_anchor.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/source_dir_anchor.cpp PROPERTIES
                              COMPILE_DEFINITIONS LUMIVALE_TEST_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lumivale_platform GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}." WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "LUMIVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
