# What differs between the x86 and the x64 build, derived once from the toolchain:
#   ZARN_ARCH                x86 or x64 (bundle names, zarnget --version, messages)
#   ZARN_WINEARCH            the Wine prefix's architecture: win32 or win64
#   ZARN_WINE_LOADER         the Wine loader that runs the build's programs
#   ZARN_MSVC_TARGET         clang-cl's --target for the Microsoft-ABI hosts
#   ZARN_DLLTOOL_MACHINE     llvm-dlltool's -m for import libraries
#   ZARN_MSVC_LINK_FLAGS     lld-link flags of that architecture
#   ZARN_WINE_PE_LIBS_DEFAULT  Wine's PE import libraries (libwine-dev of that architecture)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZARN_ARCH x64)
  set(ZARN_WINEARCH win64)
  # Debian's /usr/bin/wine prefers the 32-bit loader; a 64-bit prefix is run by wine64, which
  # starts 32-bit programs (the mixed pairs) through the 32-bit loader itself.
  set(ZARN_WINE_LOADER /usr/lib/wine/wine64)
  set(ZARN_MSVC_TARGET x86_64-pc-windows-msvc)
  set(ZARN_DLLTOOL_MACHINE i386:x86-64)
  set(ZARN_MSVC_LINK_FLAGS)
  set(ZARN_WINE_PE_LIBS_DEFAULT /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(ZARN_ARCH x86)
  set(ZARN_WINEARCH win32)
  set(ZARN_WINE_LOADER wine)
  set(ZARN_MSVC_TARGET i686-pc-windows-msvc)
  set(ZARN_DLLTOOL_MACHINE i386)
  # Wine's import libraries carry no SafeSEH tables.
  set(ZARN_MSVC_LINK_FLAGS /safeseh:no)
  set(ZARN_WINE_PE_LIBS_DEFAULT /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()

# zarn_def_for_arch(<out-var> <file.def>): a module-definition file that names functions with
# their x86 stdcall decoration (Name@n), as the build's architecture needs it: x86 takes it as
# it is, x64 (which decorates nothing) a copy in the current binary folder without them.
function(zarn_def_for_arch out def)
  if(ZARN_ARCH STREQUAL "x64")
    get_filename_component(name ${def} NAME_WE)
    file(READ ${def} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name}_x64.def)
    file(WRITE ${copy} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    set(${out} ${copy} PARENT_SCOPE)
  else()
    set(${out} ${def} PARENT_SCOPE)
  endif()
endfunction()

# The x64 build takes programs of the x86 build for the mixed-pair test and the benchmark of
# both architectures (the Makefile's layout: build/ beside build-x64/).
if(ZARN_ARCH STREQUAL "x64")
  set(ZARN_X86_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "The x86 build beside this x64 build")
endif()

# The release bundle's platform name: zarnlib-<version>-win32.zip or -win64.zip.
if(ZARN_ARCH STREQUAL "x64")
  set(ZARN_BUNDLE_PLATFORM win64)
else()
  set(ZARN_BUNDLE_PLATFORM win32)
endif()
