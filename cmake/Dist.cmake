# The release bundle: `make dist` (target dist) writes dist/zarnlib-<version>-win32.zip in the
# x86 build and dist/zarnlib-<version>-win64.zip in the x64 build, each with the same layout:
#   bin/       zarnlib.dll, zarn.exe, zarnget.exe
#   include/   zarnlib.h
#   lib/       zarnlib.lib (Microsoft toolchains), libzarnlib.dll.a (mingw),
#              cmake/zarnlib/ (find_package(zarnlib) and its version check)
#   docs/      the guide for host developers
#   examples/  the two example hosts
#   README.md  what the bundle holds (docs/bundle/README.md), CHANGES.md, LICENSE.md (the
#              terms, and the notices of the libraries linked into the programs)
include(CMakePackageConfigHelpers)

install(TARGETS zarnlib zarn zarnget RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES include/zarnlib.h DESTINATION include)
if(ZARN_MSVC_IMPLIB)
  install(FILES ${ZARN_MSVC_IMPLIB} DESTINATION lib)
endif()

# The version file also records the pointer size of this build, so find_package refuses the
# bundle of the other architecture and goes on to the next one on its path.
set(ZARN_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
write_basic_package_version_file(${ZARN_PACKAGE_DIR}/zarnlibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES cmake/zarnlibConfig.cmake ${ZARN_PACKAGE_DIR}/zarnlibConfigVersion.cmake
  DESTINATION lib/cmake/zarnlib)

install(FILES docs/bundle/README.md docs/bundle/LICENSE.md CHANGES.md DESTINATION .)
install(FILES docs/host-guide.md DESTINATION docs)
install(FILES examples/README.md DESTINATION examples)
install(FILES examples/c_host/c_host.c DESTINATION examples/c_host)
install(FILES examples/cpp_host/cpp_host.cpp examples/cpp_host/CMakeLists.txt DESTINATION examples/cpp_host)

set(ZARN_DIST_NAME zarnlib-${PROJECT_VERSION}-${ZARN_BUNDLE_PLATFORM})
set(ZARN_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
set(ZARN_DIST_ZIP ${ZARN_DIST_DIR}/${ZARN_DIST_NAME}.zip)
set(stage ${ZARN_DIST_DIR}/stage)
set(dist_depends zarnlib zarn zarnget)
if(TARGET zarnlib_msvc_implib)
  list(APPEND dist_depends zarnlib_msvc_implib)
endif()
# The shipped files are stripped of their debug information; the build keeps it.
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${ZARN_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage}/${ZARN_DIST_NAME} --strip
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${ZARN_DIST_ZIP} --format=zip ${ZARN_DIST_NAME}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E echo "wrote ${ZARN_DIST_ZIP}"
  DEPENDS ${dist_depends}
  VERBATIM)
