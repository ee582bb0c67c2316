# The Windows build's panel tests, included from cmake/windows.cmake: the
# panel layer (loader_ui: the toolkit-free panel model over its Win32
# renderer, ui/*_win32.cpp) on real Win32 windows, run under Wine on the Wine
# session's own display (tools/wine/session.sh).
# The same panel suite as on Linux, against the Win32 renderer, and the checks
# only Windows has (shortcuts, code page, DPI, the PNG, cross-thread order).
# They carry the executable's resources: comctl32 6 and DPI awareness come
# from its manifest, as for the loader.
set(LOADER_PANEL_TEST_DIR ${CMAKE_BINARY_DIR}/tests/ui)
foreach(suite ui_panel_tests ui_panel_win32_tests)
  if(suite STREQUAL "ui_panel_tests")
    add_executable(${suite} tests/ui/panel_test.cpp)
  else()
    add_executable(${suite} tests/ui/panel_win32_test.cpp)
  endif()
  target_link_libraries(${suite} PRIVATE loader_ui loader_resources GTest::gtest_main)
  target_compile_definitions(${suite} PRIVATE
    LOADER_UIR_FILE="${LOADER_UIR}"
    UI_TEST_OUTPUT_DIR="${LOADER_PANEL_TEST_DIR}")
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_PANEL_TEST_DIR})
  gtest_discover_tests(${suite} DISCOVERY_MODE PRE_TEST)
endforeach()
target_link_libraries(ui_panel_win32_tests PRIVATE oleacc ole32 oleaut32 uuid)

# The panel model alone, over the recording renderer its test brings.
add_executable(ui_model_tests tests/ui/panel_model_test.cpp)
target_link_libraries(ui_model_tests PRIVATE loader_panel_model loader_uifile GTest::gtest_main Threads::Threads)
set_target_properties(ui_model_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LOADER_PANEL_TEST_DIR})
gtest_discover_tests(ui_model_tests DISCOVERY_MODE PRE_TEST)

# The Win32-only panel checks again on a 144 DPI display. Alone: the DPI is a
# setting of the whole Wine session while it runs.
add_test(NAME ui_panel_win32_at_144_dpi
  COMMAND ${CMAKE_SOURCE_DIR}/tests/ui/panel_win32_dpi.sh $<TARGET_FILE:ui_panel_win32_tests>)
set_tests_properties(ui_panel_win32_at_144_dpi PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
