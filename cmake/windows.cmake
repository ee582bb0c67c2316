# The Windows build (toolchain: cmake/mingw-w64-posix.cmake), included from the
# top-level CMakeLists.txt in place of the Linux build.
#
# What it builds so far: the parts that need neither Qt nor POSIX - the
# toolkit-free user-interface pieces (code page, label rules, user-interface
# file reader), the Win32 files of app/ (driver step, executable's directory,
# user folder) - their tests, the executable's resources (version, icon,
# manifest) and the product folder beside the executable. Every test runs under
# Wine through the cross-compiling emulator (tools/wine/wine.sh).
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

# --- The toolkit-free user-interface pieces (as ui/CMakeLists.txt builds them) ---
add_library(loader_uifile STATIC ui/cp1252.cpp ui/labels.cpp ui/uir_file.cpp)
target_include_directories(loader_uifile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(loader_uifile PRIVATE nlohmann_json::nlohmann_json)

add_executable(ui_text_tests tests/ui/cp1252_test.cpp tests/ui/labels_test.cpp tests/ui/uir_file_test.cpp)
target_link_libraries(ui_text_tests PRIVATE loader_uifile GTest::gtest_main)
# Paths of the build machine: Wine's Z: drive is its root, and the test
# programs run with a Z: working directory.
target_compile_definitions(ui_text_tests PRIVATE
  LOADER_UIR_SOURCE="${CMAKE_SOURCE_DIR}/resources/loaderRV2207-KD818.uir"
  UI_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/tests/ui")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/ui)
set_target_properties(ui_text_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/ui)
gtest_discover_tests(ui_text_tests DISCOVERY_MODE PRE_TEST)
