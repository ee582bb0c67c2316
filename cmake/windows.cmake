# What the Windows build (toolchain: cmake/mingw-w64-posix.cmake) needs before
# the layers, included from the top-level CMakeLists.txt: the compiler's
# settings, the libraries built for Windows from Debian's sources, and the
# executable's resources. The layers, the tests (run under Wine through the
# cross-compiling emulator, tools/wine/wine.sh) and the benchmark's reference
# are the same folders as on Linux, each building what this platform has.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows build needs cmake/mingw-w64-posix.cmake as its toolchain file")
endif()

enable_language(C) # GoogleTest's build asks for it
enable_language(RC)
# Unicode Win32 API (the W functions), Windows 10 headers, no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# nlohmann/json: header-only. An include folder that holds nothing but a link to
# its headers, so no other Linux header is ever seen by the Windows compiler.
set(LOADER_WIN_INCLUDE ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${LOADER_WIN_INCLUDE})
file(CREATE_LINK ${LOADER_NLOHMANN_JSON_DIR} ${LOADER_WIN_INCLUDE}/nlohmann SYMBOLIC)
add_library(loader_nlohmann_json INTERFACE)
target_include_directories(loader_nlohmann_json SYSTEM INTERFACE ${LOADER_WIN_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS loader_nlohmann_json)

# GoogleTest, built for Windows from Debian's sources.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LOADER_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# --- The executable's resources: version information, icon, manifest ---
# An object library the executable links; built now so the resource script,
# the manifest and the icon are checked, and linked into the tests that look
# at them or need the loader's manifest (comctl32 6, DPI awareness).
math(EXPR LOADER_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
math(EXPR LOADER_VERSION_MINOR "${PROJECT_VERSION_MINOR}") # "08" is 8
set(LOADER_RC_DIR ${CMAKE_BINARY_DIR}/resources/windows)
configure_file(resources/windows/loader_version.h.in ${LOADER_RC_DIR}/loader_version.h @ONLY)
set(LOADER_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/linux/loaderrv2207-kd818.svg)
add_custom_command(OUTPUT ${LOADER_RC_DIR}/loaderRV2207-KD818.ico
  COMMAND ${CMAKE_SOURCE_DIR}/tools/windows-icon.sh ${LOADER_ICON_SVG} ${LOADER_RC_DIR}/loaderRV2207-KD818.ico
  DEPENDS ${LOADER_ICON_SVG} ${CMAKE_SOURCE_DIR}/tools/windows-icon.sh
  COMMENT "Rendering the Windows icon from the SVG")
set(LOADER_RC_SHARED "${LOADER_RC_DIR}/loaderRV2207-KD818.ico;${LOADER_RC_DIR}/loader_version.h;${CMAKE_SOURCE_DIR}/resources/windows/loader_version_info.rc")
set(LOADER_RC ${CMAKE_SOURCE_DIR}/resources/windows/loaderRV2207-KD818.rc)
set_source_files_properties(${LOADER_RC} PROPERTIES OBJECT_DEPENDS
  "${LOADER_RC_SHARED};${CMAKE_SOURCE_DIR}/resources/windows/loaderRV2207-KD818.manifest")
add_library(loader_resources OBJECT ${LOADER_RC})
target_include_directories(loader_resources PRIVATE ${LOADER_RC_DIR} ${CMAKE_SOURCE_DIR}/resources/windows)

# The command-line program's: the same version information under its own
# description and file name, the same icon, no manifest.
set(LOADER_CLI_RC ${CMAKE_SOURCE_DIR}/resources/windows/loaderRV2207-KD818-cli.rc)
set_source_files_properties(${LOADER_CLI_RC} PROPERTIES OBJECT_DEPENDS "${LOADER_RC_SHARED}")
add_library(loader_cli_resources OBJECT ${LOADER_CLI_RC})
target_include_directories(loader_cli_resources PRIVATE ${LOADER_RC_DIR} ${CMAKE_SOURCE_DIR}/resources/windows)
# After the window's: the icon is rendered once, by the first of the two.
add_dependencies(loader_cli_resources loader_resources)

# The program (app/CMakeLists.txt): a GUI program, no console window, with
# its resources; the command-line program (cli/CMakeLists.txt) with its own.
set(LOADER_EXECUTABLE_KIND WIN32)
set(LOADER_EXECUTABLE_LIBS loader_resources)
set(LOADER_CLI_EXECUTABLE_LIBS loader_cli_resources)
