# Libraries of the Windows cross build. Header-only libraries come from the
# build machine's Debian packages through an include folder of their own (the
# whole of /usr/include would hide the mingw-w64 headers); zlib is Debian's
# mingw-w64 build; everything else is the system's own API.
set(pn_host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${pn_host_include})
file(CREATE_LINK /usr/include/nlohmann ${pn_host_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${pn_host_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# One executable with no DLLs beside it: the C and C++ runtimes, winpthreads
# and zlib are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
find_library(PN_ZLIB NAMES libz.a z REQUIRED)
add_library(pn_zlib INTERFACE)
target_link_libraries(pn_zlib INTERFACE ${PN_ZLIB})

# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)

# Resources (the programs' manifests).
enable_language(RC)

# libsodium for the update signature check: the native win-x64 build from
# NuGet's libsodium package, which setup/setup.sh restores into .deps/nuget
# (the .NET SDK's restore), with Debian's headers (its API is the same). It is
# the one library that stays a DLL: it is copied beside the programs, and an
# import library is made from its export table. Without it the check is left
# out of the Windows build.
set(PN_SODIUM_DLL
  ${CMAKE_SOURCE_DIR}/.deps/nuget/libsodium/1.0.22/runtimes/win-x64/native/libsodium.dll)
# The DLL is downloaded code that the test programs load: only the build
# that was checked when it was taken in is used.
set(PN_SODIUM_DLL_SHA256 64a1f143868309069f0a0a3c8141c0853c4f17243ddf734e92b11c5411739771)
if(EXISTS ${PN_SODIUM_DLL})
  file(SHA256 ${PN_SODIUM_DLL} sodium_sha256)
  if(NOT sodium_sha256 STREQUAL PN_SODIUM_DLL_SHA256)
    message(FATAL_ERROR "${PN_SODIUM_DLL} is not the libsodium 1.0.22 build this project "
      "was checked with (SHA-256 ${sodium_sha256}); remove .deps and run make setup again")
  endif()
endif()
if(EXISTS ${PN_SODIUM_DLL} AND EXISTS /usr/include/sodium.h)
  file(CREATE_LINK /usr/include/sodium.h ${pn_host_include}/sodium.h SYMBOLIC)
  file(CREATE_LINK /usr/include/sodium ${pn_host_include}/sodium SYMBOLIC)
  file(COPY ${PN_SODIUM_DLL} DESTINATION ${CMAKE_BINARY_DIR})
  set(sodium_import ${CMAKE_BINARY_DIR}/sodium-import)
  file(MAKE_DIRECTORY ${sodium_import})
  execute_process(COMMAND x86_64-w64-mingw32-objdump -p ${PN_SODIUM_DLL}
    OUTPUT_VARIABLE sodium_headers COMMAND_ERROR_IS_FATAL ANY)
  # The export table's names, one a line as "[ n] name".
  string(REGEX MATCHALL "\\] [a-z_0-9]+\n" sodium_exports "${sodium_headers}")
  string(REPLACE ";" "" sodium_exports "${sodium_exports}")
  string(REPLACE "] " "  " sodium_exports "${sodium_exports}")
  file(WRITE ${sodium_import}/libsodium.def "LIBRARY libsodium.dll\nEXPORTS\n${sodium_exports}")
  execute_process(COMMAND x86_64-w64-mingw32-dlltool -d ${sodium_import}/libsodium.def
    -l ${sodium_import}/libsodium.dll.a COMMAND_ERROR_IS_FATAL ANY)
  add_library(pn_sodium INTERFACE)
  target_include_directories(pn_sodium SYSTEM INTERFACE ${pn_host_include})
  target_link_libraries(pn_sodium INTERFACE ${sodium_import}/libsodium.dll.a)
  message(STATUS "libsodium for Windows: ${PN_SODIUM_DLL}")
else()
  message(STATUS "libsodium for Windows is not restored (make setup): the update signature "
    "check is left out")
endif()
