# Every source folder is one static library named after its path below src/
# (src/lib/text -> lib_text, src/pkgs/jwt -> pkgs_jwt). Its sources are the *.cpp files
# of the folder itself, so adding a file needs no edit here.
#
#   ms_module(DEPS <targets...> [LIBS <outside libraries...>])
#
# Test folders below tests/ use ms_test(), which makes one executable per folder from
# its *.cpp files and registers every GoogleTest case with CTest.

function(ms_target_name out dir root)
  file(RELATIVE_PATH rel ${root} ${dir})
  string(REPLACE "/" "_" name ${rel})
  string(REPLACE "-" "_" name ${name})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(ms_module)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  ms_target_name(name ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${M_DEPS} ${M_LIBS} Threads::Threads)
  endif()
endfunction()

# Test code is compiled at -O1 in the optimised builds and at -O0 in Debug builds (the
# sanitizer trees of scripts/test, whose -O1 is meant for the server's code): the time of a
# test goes to the server and the libraries, which keep the build's flags, while optimising
# the test sources (templates of the codec and the typed queries, GoogleTest's macros) takes
# most of their compile time, about four times as much under the sanitizers. Applied after
# the build type's flags, so the later -O wins.
# Every piece of test code is also compiled with -pthread, as the suites that use RE2 or
# libvips are through those libraries' flags, so that one precompiled header of GoogleTest
# (tests/CMakeLists.txt) fits every suite: compilers take it only under the same flags.
# Clang stamps a precompiled header with its time unless told not to, and the compiler cache
# cannot reuse objects built with a stamped one.
function(ms_test_code target)
  target_compile_options(${target} PRIVATE $<IF:$<CONFIG:Debug>,-O0,-O1> -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

function(ms_test)
  cmake_parse_arguments(T "" "" "DEPS;LIBS;PROPERTIES" ${ARGN})
  ms_target_name(name ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  ms_test_code(${name})
  target_precompile_headers(${name} REUSE_FROM test_pch)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(${name} mediaserver)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${T_PROPERTIES})
endfunction()
