# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (gcc 12), posix
# thread model: the win32 model has no std::thread, std::mutex or
# std::condition_variable in g++ 12. Everything is linked statically, or the
# programs look for libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll
# at start and exit with code 53.
#
#   cmake --preset windows     (CMakePresets.json: build/windows, with this file)
#
# Test programs run under Wine through tools/wine/wine.sh (the cross-compiling
# emulator), only inside the build tree's own Wine session (tools/wine/session.sh,
# which tools/test-windows.sh opens).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LOADER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER /usr/bin/${LOADER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${LOADER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${LOADER_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${LOADER_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${LOADER_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries, headers and CMake packages come only from the mingw-w64 tree, never
# from the Linux system; programs (windres, the code generators) are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${LOADER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator gets the build tree first: the Wine prefix and the session live there.
get_filename_component(LOADER_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LOADER_SOURCE_DIR}/tools/wine/wine.sh;${CMAKE_BINARY_DIR}")

# Header-only and source-built dependencies from the Linux system, each brought
# in on its own by cmake/windows.cmake: nlohmann/json through an include folder
# holding only a symlink to its headers, GoogleTest built from its sources.
set(LOADER_NLOHMANN_JSON_DIR /usr/include/nlohmann)
set(LOADER_GOOGLETEST_SOURCE_DIR /usr/src/googletest)
