# The Windows build (toolchain: cmake/mingw-w64-posix.cmake), included from the
# top-level CMakeLists.txt in place of the Linux build.
#
# The loader's layers are the same folders as on Linux, each with its Win32
# files picked by cmake/platform.cmake's rule. What is Windows's own is here:
# the executable's resources (version, icon, manifest), the tests that run
# under Wine through the cross-compiling emulator (tools/wine/wine.sh), and the
# package (cmake/windows_package.cmake).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows build needs cmake/mingw-w64-posix.cmake as its toolchain file")
endif()

# Everything the program ships sits beside the executable, as in the Linux build.
set(LOADER_OUTPUT_DIR ${CMAKE_BINARY_DIR}/loader)
file(MAKE_DIRECTORY ${LOADER_OUTPUT_DIR})

enable_language(C) # GoogleTest's build asks for it
enable_language(RC)
# Unicode Win32 API (the W functions), Windows 10 headers, no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

find_package(Threads REQUIRED)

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

enable_testing()
include(GoogleTest)

# The product folder: the user-interface file and the driver package beside
# the executable (resources/CMakeLists.txt is platform-free).
add_subdirectory(resources)

# --- The toolkit-free user-interface pieces' tests ---
add_executable(ui_text_tests tests/ui/cp1252_test.cpp tests/ui/labels_test.cpp tests/ui/uir_file_test.cpp)
target_link_libraries(ui_text_tests PRIVATE loader_uifile loader_base loader_product_config GTest::gtest_main)
# Paths of the build machine: Wine's Z: drive is its root, and the test
# programs run with a Z: working directory.
target_compile_definitions(ui_text_tests PRIVATE
  LOADER_UIR_FILE="${LOADER_UIR}"
  UI_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/tests/ui")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/ui)
set_target_properties(ui_text_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/ui)
gtest_discover_tests(ui_text_tests DISCOVERY_MODE PRE_TEST)

# --- The executable's resources: version information, icon, manifest ---
# An object library the executable links; built now so the resource script,
# the manifest and the icon are checked, and linked into the tests that look
# at them.
math(EXPR LOADER_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
math(EXPR LOADER_VERSION_MINOR "${PROJECT_VERSION_MINOR}") # "08" is 8
set(LOADER_RC_DIR ${CMAKE_BINARY_DIR}/resources/windows)
configure_file(resources/windows/loader_version.h.in ${LOADER_RC_DIR}/loader_version.h @ONLY)
set(LOADER_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/linux/loaderrv2207-kd818.svg)
add_custom_command(OUTPUT ${LOADER_RC_DIR}/loaderRV2207-KD818.ico
  COMMAND ${CMAKE_SOURCE_DIR}/tools/windows-icon.sh ${LOADER_ICON_SVG} ${LOADER_RC_DIR}/loaderRV2207-KD818.ico
  DEPENDS ${LOADER_ICON_SVG} ${CMAKE_SOURCE_DIR}/tools/windows-icon.sh
  COMMENT "Rendering the Windows icon from the SVG")
set(LOADER_RC ${CMAKE_SOURCE_DIR}/resources/windows/loaderRV2207-KD818.rc)
set_source_files_properties(${LOADER_RC} PROPERTIES OBJECT_DEPENDS
  "${LOADER_RC_DIR}/loaderRV2207-KD818.ico;${LOADER_RC_DIR}/loader_version.h;${CMAKE_SOURCE_DIR}/resources/windows/loaderRV2207-KD818.manifest")
add_library(loader_resources OBJECT ${LOADER_RC})
target_include_directories(loader_resources PRIVATE ${LOADER_RC_DIR} ${CMAKE_SOURCE_DIR}/resources/windows)

# --- The loader's layers (cmake/platform.cmake), and the program ---
set(LOADER_EXECUTABLE_KIND WIN32) # a GUI program: no console window
set(LOADER_EXECUTABLE_LIBS loader_resources)
foreach(layer IN LISTS LOADER_LAYERS)
  add_subdirectory(${layer})
endforeach()

# A small Windows program the app tests start: it writes down how it was
# started (its own file, working directory, command line, the arguments its C
# runtime split, ProjectDir() and UserDir()) and exits with a chosen code. It
# stands in for rundll32.exe, and is copied to folders with awkward names.
# It carries the executable's resources, so it runs with the loader's manifest.
set(LOADER_APP_TEST_DIR ${CMAKE_BINARY_DIR}/tests/app)
add_executable(win32_probe tests/app/win32_probe.cpp)
target_link_libraries(win32_probe PRIVATE loader_base loader_resources)
target_link_options(win32_probe PRIVATE -municode)
set_target_properties(win32_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_APP_TEST_DIR})

add_executable(app_win32_tests
  tests/app/driver_installer_win32_test.cpp
  tests/app/files_win32_test.cpp
  tests/app/paths_win32_test.cpp
  tests/app/resources_win32_test.cpp)
target_link_libraries(app_win32_tests PRIVATE loader_app loader_resources GTest::gtest_main version shell32)
target_compile_definitions(app_win32_tests PRIVATE
  WIN32_PROBE_EXE="$<TARGET_FILE_NAME:win32_probe>"
  LOADER_ICON_SIZES=16,20,24,32,40,48,64,256)
add_dependencies(app_win32_tests win32_probe)
set_target_properties(app_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_APP_TEST_DIR})
gtest_discover_tests(app_win32_tests DISCOVERY_MODE PRE_TEST)

# The settings file where Linux has put what a Windows program cannot make
# under Wine: links, and folders that take no new file (even for root). A
# fixture makes them before these tests and removes them after.
set(LOADER_UNIX_FIXTURE_DIR ${LOADER_APP_TEST_DIR}/unix-made)
add_executable(files_unix_win32_tests tests/app/files_unix_win32_test.cpp)
target_link_libraries(files_unix_win32_tests PRIVATE loader_app GTest::gtest_main)
target_compile_definitions(files_unix_win32_tests PRIVATE LOADER_UNIX_FIXTURE_DIR="${LOADER_UNIX_FIXTURE_DIR}")
set_target_properties(files_unix_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_APP_TEST_DIR})
gtest_discover_tests(files_unix_win32_tests DISCOVERY_MODE PRE_TEST PROPERTIES FIXTURES_REQUIRED unix_made_files)
set(LOADER_UNIX_FIXTURE ${CMAKE_SOURCE_DIR}/tests/app/files_unix_fixture.sh)
add_test(NAME files_unix_fixture_setup COMMAND ${LOADER_UNIX_FIXTURE} setup ${LOADER_UNIX_FIXTURE_DIR})
add_test(NAME files_unix_fixture_cleanup COMMAND ${LOADER_UNIX_FIXTURE} cleanup ${LOADER_UNIX_FIXTURE_DIR})
set_tests_properties(files_unix_fixture_setup PROPERTIES FIXTURES_SETUP unix_made_files)
set_tests_properties(files_unix_fixture_cleanup PROPERTIES FIXTURES_CLEANUP unix_made_files)

# The Wine session's own guarantee: no test reaches the serial console.
add_executable(wine_session_tests tests/windows/wine_session_test.cpp)
target_link_libraries(wine_session_tests PRIVATE GTest::gtest_main)
set_target_properties(wine_session_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)
gtest_discover_tests(wine_session_tests DISCOVERY_MODE PRE_TEST)

# --- The serial layer's Win32 backend (serial_common.h), the port map and the protocol's pauses ---
# The backend's own device, against the ports Wine has (absent ones included).
add_executable(serial_win32_tests tests/update/serial_win32_test.cpp tests/update/port_map_win32_test.cpp
  tests/update/delay_test.cpp)
target_link_libraries(serial_win32_tests PRIVATE loader_update GTest::gtest_main)
set_target_properties(serial_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/update)
# One at a time: several tests share COM90, and Wine lets a port be opened twice.
gtest_discover_tests(serial_win32_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES FIXTURES_REQUIRED win32_ptys RESOURCE_LOCK win32_ptys)
# Their peer: a Linux program (built with the build machine's own compiler)
# that a CTest fixture starts inside the Wine session to publish the ports.
set(LOADER_PTY_PEER ${CMAKE_BINARY_DIR}/tools/wine/pty_peer)
add_custom_command(OUTPUT ${LOADER_PTY_PEER}
  COMMAND /usr/bin/mkdir -p ${CMAKE_BINARY_DIR}/tools/wine
  COMMAND /usr/bin/g++ -std=c++20 -O1 -Wall -o ${LOADER_PTY_PEER} ${CMAKE_SOURCE_DIR}/tools/wine/pty_peer.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/wine/pty_peer.cpp
  COMMENT "Building the Linux pty peer for the Windows serial tests")
add_custom_target(pty_peer ALL DEPENDS ${LOADER_PTY_PEER})
add_dependencies(serial_win32_tests pty_peer)
add_test(NAME serial_win32_peer_start
  COMMAND ${CMAKE_SOURCE_DIR}/tools/wine/pty_peer.sh start ${LOADER_PTY_PEER} ${CMAKE_BINARY_DIR}/tests/update)
add_test(NAME serial_win32_peer_stop
  COMMAND ${CMAKE_SOURCE_DIR}/tools/wine/pty_peer.sh stop ${LOADER_PTY_PEER} ${CMAKE_BINARY_DIR}/tests/update)
set_tests_properties(serial_win32_peer_start PROPERTIES FIXTURES_SETUP win32_ptys)
set_tests_properties(serial_win32_peer_stop PROPERTIES FIXTURES_CLEANUP win32_ptys)

# --- The panel layer: the panel model on its Win32 renderer, and its tests ---
include(cmake/windows_panel.cmake)

# --- Whole updates in-process, the session's end, the image and worker tests ---
include(cmake/windows_core.cmake)
# --- What a Windows PC gets: the zip and the installer ---
include(cmake/windows_package.cmake)
# --- The real executable under Wine, driven through X ---
include(cmake/windows_e2e.cmake)
