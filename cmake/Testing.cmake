# GoogleTest and GoogleMock from Debian's googletest sources, built with our toolchain.
set(ZARN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZARN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -w)
endforeach()

# One wineserver for the whole run (see wineserver.sh): every test that runs Wine requires the
# fixture "wineserver" through zarn_uses_wine.
add_test(NAME wineserver_start
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/wineserver.sh start ${ZARN_WINEPREFIX} ${ZARN_WINE} $<TARGET_FILE:prefix_keeper>)
set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wineserver TIMEOUT 120)
add_test(NAME wineserver_stop COMMAND ${CMAKE_SOURCE_DIR}/cmake/wineserver.sh stop ${ZARN_WINEPREFIX} ${ZARN_WINE})
set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wineserver TIMEOUT 60)

function(zarn_uses_wine)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wineserver)
endfunction()

# zarn_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [LOCKS <names...>]
#               [ARGS <arguments of the test program...>])
# Builds a test program into the test's own folder and runs it under Wine through CTest.
function(zarn_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zarn_options ${T_LIBS} gmock gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_dependencies(${name} wineprefix)
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  zarn_uses_wine(${name})
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
endfunction()
