# The real loaderRV2207-KD818.exe under Wine, end to end, driven as a user
# would: each case installs it in a scratch product folder, starts it on the
# Wine session's display against the simulated instrument on a pseudo-terminal
# linked in as a COM port, presses its keys and clicks its buttons through X
# (xdotool) and reads what its window shows from outside the process
# (window_probe). Included from cmake/windows.cmake after cmake/windows_core.cmake.

# The observer: a Windows console program that finds the loader's window by
# its executable and prints or waits for what its controls show.
add_executable(window_probe tests/windows/window_probe.cpp)
target_link_libraries(window_probe PRIVATE user32)
target_link_options(window_probe PRIVATE -municode)
set_target_properties(window_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)

add_custom_target(loader_e2e_programs ALL DEPENDS loaderRV2207-KD818 window_probe sim_instrument_linux)

# One row per case: its name and the COM port its instrument is on (80-89:
# the serial tests' peer uses 90-93 and the in-process updates 95-98). Each
# case has its own scratch folder and port. They run one at a time (but beside
# the other tests): every loader window opens at the same place of the one
# display, and a click must find its own loader on top. They start after the
# serial test that finds COM1-89 absent, which their ports would make present.
set(LOADER_WINE_E2E_CASES
  "WholeUpdateByteForByte|80"
  "ErrorMidUpdate|81"
  "CablePulled|82"
  "MissingImage|83"
  "LanguageKeptAcrossStarts|84"
  "CloseRefusedWhileConnected|85")
foreach(row IN LISTS LOADER_WINE_E2E_CASES)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 com)
  add_test(NAME WineLoader.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/wine/loader_e2e.sh ${name} ${com}
            ${CMAKE_BINARY_DIR}/tests/windows/loader-${name}
            ${LOADER_OUTPUT_DIR} ${LOADER_SIM} $<TARGET_FILE:window_probe>)
  set_tests_properties(WineLoader.${name} PROPERTIES TIMEOUT 600 RESOURCE_LOCK wine_loader_window
    DEPENDS SerialWin32.PortsWithNothingBehindThemAreAbsentAndScannedQuickly)
endforeach()
