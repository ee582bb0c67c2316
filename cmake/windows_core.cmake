# The whole loader's tests in the Windows build: whole updates under Wine
# against the simulated instrument, the session's end, and the image and
# worker tests. Included from cmake/windows.cmake once the layers exist.

# --- Whole updates under Wine ---
# The simulated instrument, a Linux program (it shares no code with the
# loader): its own CMakeLists, configured as a project of its own with the
# build machine's compiler.
include(ExternalProject)
set(LOADER_SIM_DIR ${CMAKE_BINARY_DIR}/tools/sim)
set(LOADER_SIM ${LOADER_SIM_DIR}/sim_instrument)
ExternalProject_Add(sim_instrument_linux
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/sim
  BINARY_DIR ${LOADER_SIM_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=/usr/bin/g++ -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${LOADER_SIM})

# The benchmark's reference under Wine (bench/wine_floor.cpp): the least a
# Windows program does of an update's paced work. Not part of the product.
add_executable(wine_floor bench/wine_floor.cpp)
target_link_libraries(wine_floor PRIVATE user32 gdi32 winmm Threads::Threads)
target_link_options(wine_floor PRIVATE -municode)
set_target_properties(wine_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The session's end as Windows announces it, on the loader's real panels.
add_executable(quit_signals_win32_tests tests/app/quit_signals_win32_test.cpp tests/support/user_folder_win32.cpp)
target_link_libraries(quit_signals_win32_tests PRIVATE loader_app loader_resources GTest::gtest_main)
target_compile_definitions(quit_signals_win32_tests PRIVATE LOADER_OUTPUT_DIR="${LOADER_OUTPUT_DIR}")
set_target_properties(quit_signals_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_APP_TEST_DIR})
gtest_discover_tests(quit_signals_win32_tests DISCOVERY_MODE PRE_TEST)

add_executable(update_wine_tests tests/windows/update_wine_test.cpp tests/support/user_folder_win32.cpp)
target_link_libraries(update_wine_tests PRIVATE loader_app loader_resources GTest::gtest_main)
target_compile_definitions(update_wine_tests PRIVATE LOADER_OUTPUT_DIR="${LOADER_OUTPUT_DIR}")
set_target_properties(update_wine_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)
add_dependencies(update_wine_tests sim_instrument_linux)

# One row per case: the test, the instrument's port, its flags, the exit status
# it must end with and how many whole blocks it must have programmed.
set(LOADER_WINE_UPDATES
  "ThreeBlocksSucceed|95||0|3"
  "ErrorAfterTheSecondBlockIsAFailure|96|--error-after-block 2|1|2"
  "CablePulledInTheSecondBlockIsAFailure|97|--hangup-in-block 2|1|1")
foreach(row IN LISTS LOADER_WINE_UPDATES)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 com)
  list(GET fields 2 flags)
  list(GET fields 3 simExit)
  list(GET fields 4 blocks)
  add_test(NAME WineUpdate.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/wine/sim_update.sh ${LOADER_SIM}
            ${CMAKE_BINARY_DIR}/tests/windows/update-${name} ${com} ${simExit} ${blocks} "${flags}"
            $<TARGET_FILE:update_wine_tests> --gtest_filter=WineUpdate.${name})
  set_tests_properties(WineUpdate.${name} PROPERTIES TIMEOUT 300)
endforeach()

# Whether a COM number is there, as the system's list of DOS devices says.
add_executable(port_presence_win32_tests tests/update/port_presence_win32_test.cpp)
target_link_libraries(port_presence_win32_tests PRIVATE loader_update GTest::gtest_main)
set_target_properties(port_presence_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/update)
gtest_discover_tests(port_presence_win32_tests DISCOVERY_MODE PRE_TEST)

# --- The logic's own tests that need no pseudo-terminal, as on Linux ---
# (the transfer worker's, the dialogue's and the port scan's play the
# instrument on a pseudo-terminal: they run on Linux, and whole updates run
# here above)
add_executable(image_tests
  tests/image/image_test.cpp
  tests/image/worker_pool_test.cpp
  tests/support/user_folder_win32.cpp)
target_link_libraries(image_tests PRIVATE loader_app loader_resources GTest::gtest_main)
target_compile_definitions(image_tests PRIVATE LOADER_UIR_PATH="${LOADER_OUTPUT_DIR}/loaderRV2207-KD818.uir")
set_target_properties(image_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/image)
gtest_discover_tests(image_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
