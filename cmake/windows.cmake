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
