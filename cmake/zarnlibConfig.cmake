# find_package(zarnlib) from the release bundle gives:
#   zarnlib::zarnlib     imported target: bin/zarnlib.dll, the import library of the toolchain
#                        in use (lib/zarnlib.lib for Microsoft toolchains, lib/libzarnlib.dll.a
#                        for mingw) and include/zarnlib.h
#   ZARNLIB_DOWNLOADER   the path of zarn.exe, which has to sit beside the host program (or
#                        beside zarnlib.dll) at run time
# A bundle holds one architecture (zarnlib-<version>-win32 x86, -win64 x64);
# zarnlibConfigVersion.cmake refuses builds of the other, so with both bundles on
# CMAKE_PREFIX_PATH each build finds its own.
get_filename_component(_zarnlib_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET zarnlib::zarnlib)
  add_library(zarnlib::zarnlib SHARED IMPORTED)
  if(MSVC)
    set(_zarnlib_implib "${_zarnlib_prefix}/lib/zarnlib.lib")
  else()
    set(_zarnlib_implib "${_zarnlib_prefix}/lib/libzarnlib.dll.a")
  endif()
  set_target_properties(zarnlib::zarnlib PROPERTIES
    IMPORTED_LOCATION "${_zarnlib_prefix}/bin/zarnlib.dll"
    IMPORTED_IMPLIB "${_zarnlib_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_zarnlib_prefix}/include")
  unset(_zarnlib_implib)
endif()

set(ZARNLIB_DOWNLOADER "${_zarnlib_prefix}/bin/zarn.exe")
unset(_zarnlib_prefix)
