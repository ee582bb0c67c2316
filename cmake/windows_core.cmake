# The loader itself in the Windows build: its platform-free logic (the same
# sources as the Linux build's loader_logic) over the Win32 backends, the
# executable in the product folder, and whole updates under Wine against the
# simulated instrument. Included from cmake/windows.cmake once the backends'
# libraries (loader_app_win32, loader_serial_win32, loader_panel_win32) exist.

# The serial layer's bookkeeping, over the backend of serial_win32.cpp, as on
# Linux: its objects go into the platform's serial library.
add_library(loader_serial_common OBJECT update/serial_common.cpp)
target_include_directories(loader_serial_common PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(loader_serial_common PUBLIC Threads::Threads)
target_link_libraries(loader_serial_win32 PUBLIC loader_serial_common loader_panel_win32)

add_library(loader_logic STATIC
  ui/controls.cpp
  update/update_record.cpp
  update/port_scan.cpp
  update/update_end.cpp
  update/dialogue.cpp
  update/update_timer.cpp
  image/image.cpp
  image/transfer_worker.cpp
  image/worker_pool.cpp
  app/languages.cpp
  app/quit_signals.cpp
  app/quit_signals_win32.cpp
  app/startup.cpp)
target_include_directories(loader_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(loader_logic PUBLIC loader_app_win32 loader_serial_win32 loader_panel_win32 Threads::Threads)

# The program: a Windows GUI program (no console window), every library linked
# in (the toolchain links statically), its resources, beside the
# user-interface file and the driver folder.
add_executable(loaderRV2207-KD818 WIN32 app/loaderRV2207-KD818.cpp)
target_link_libraries(loaderRV2207-KD818 PRIVATE loader_logic loader_resources)
set_target_properties(loaderRV2207-KD818 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_OUTPUT_DIR})

# --- Whole updates under Wine ---
# The simulated instrument, a Linux program built with the build machine's own
# compiler (it shares no code with the loader).
set(LOADER_SIM ${CMAKE_BINARY_DIR}/tools/sim/sim_instrument)
file(GLOB LOADER_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sim/*.cpp ${CMAKE_SOURCE_DIR}/tools/sim/*.h)
add_custom_command(OUTPUT ${LOADER_SIM}
  COMMAND /usr/bin/mkdir -p ${CMAKE_BINARY_DIR}/tools/sim
  COMMAND /usr/bin/g++ -std=c++20 -O2 -Wall -I${CMAKE_SOURCE_DIR}/tools/sim -o ${LOADER_SIM}
          ${CMAKE_SOURCE_DIR}/tools/sim/sim_instrument.cpp ${CMAKE_SOURCE_DIR}/tools/sim/sim_protocol.cpp
          ${CMAKE_SOURCE_DIR}/tools/sim/sim_options.cpp ${CMAKE_SOURCE_DIR}/tools/sim/sim_port_map.cpp
          ${CMAKE_SOURCE_DIR}/tools/sim/sim_zero_stream.cpp
  DEPENDS ${LOADER_SIM_SOURCES}
  COMMENT "Building the simulated instrument (Linux) for the Windows update tests")
add_custom_target(sim_instrument_linux ALL DEPENDS ${LOADER_SIM})

# The benchmark's reference under Wine (bench/wine_floor.cpp): the least a
# Windows program does of an update's paced work. Not part of the product.
add_executable(wine_floor bench/wine_floor.cpp)
target_link_libraries(wine_floor PRIVATE user32 gdi32 winmm Threads::Threads)
target_link_options(wine_floor PRIVATE -municode)
set_target_properties(wine_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The session's end as Windows announces it, on the loader's real panels.
add_executable(quit_signals_win32_tests tests/app/quit_signals_win32_test.cpp tests/support/user_folder_win32.cpp)
target_link_libraries(quit_signals_win32_tests PRIVATE loader_logic loader_resources GTest::gtest_main)
target_compile_definitions(quit_signals_win32_tests PRIVATE LOADER_OUTPUT_DIR="${LOADER_OUTPUT_DIR}")
set_target_properties(quit_signals_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_APP_TEST_DIR})
gtest_discover_tests(quit_signals_win32_tests DISCOVERY_MODE PRE_TEST)

add_executable(update_wine_tests tests/windows/update_wine_test.cpp tests/support/user_folder_win32.cpp)
target_link_libraries(update_wine_tests PRIVATE loader_logic loader_resources GTest::gtest_main)
target_compile_definitions(update_wine_tests PRIVATE LOADER_OUTPUT_DIR="${LOADER_OUTPUT_DIR}")
set_target_properties(update_wine_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)
add_dependencies(update_wine_tests sim_instrument_linux)

# One row per case: the test, the instrument's port, its flags, the exit status
# it must end with and how many whole blocks it must have programmed.
set(LOADER_WINE_UPDATES
  "ThreeBlocksSucceed|95||0|3"
  "ErrorAfterTheSecondBlockIsAFailure|96|--error-after-block 2|1|2"
  "CablePulledInTheSecondBlockIsAFailure|97|--hangup-in-block 2|1|1"
  "SuccessAndErrorInOneWriteIsAFailure|98|--error-after-success 0|1|1")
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

# --- The logic's own tests that need no pseudo-terminal, as on Linux ---
# (the transfer worker's, the dialogue's and the port scan's play the
# instrument on a pseudo-terminal: they run on Linux, and whole updates run
# here above)
add_executable(image_tests
  tests/image/image_test.cpp
  tests/image/worker_pool_test.cpp
  tests/support/user_folder_win32.cpp)
target_link_libraries(image_tests PRIVATE loader_logic loader_resources GTest::gtest_main)
target_compile_definitions(image_tests PRIVATE LOADER_UIR_PATH="${LOADER_OUTPUT_DIR}/loaderRV2207-KD818.uir")
set_target_properties(image_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/image)
gtest_discover_tests(image_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
