// Panel resource numbers and control numbers of the user-interface file, and
// the process-wide panel handles. The numbers are fixed by the file; every part
// of the loader addresses a control by (panel handle, control number).
#pragma once

namespace ui {

inline constexpr int PANEL_PROMPT = 2; // connection prompt, a modal popup
inline constexpr int PANEL_MAIN = 3; // the application window

namespace main_panel {
inline constexpr int START = 2; // button, Transfert
inline constexpr int QUIT = 3; // button, Transfert
inline constexpr int STOP = 4; // button, Transfert
inline constexpr int TIMER = 5; // update timer, Transfert
inline constexpr int ELAPSED = 6; // text indicator "mm:ss"
inline constexpr int LOG = 7; // text box, values are appended
inline constexpr int GAUGE = 8; // progress 0..100
inline constexpr int KILOBYTES = 9; // real indicator, kilobytes sent
inline constexpr int LAMP_ERASE = 10; // lamp
inline constexpr int LAMP_PROGRAM = 11; // lamp
inline constexpr int BATTERY = 12; // text element, label shows the battery warning
inline constexpr int LAMP_BOOT = 13; // lamp, label "Boot : Off" / "Boot : On - COMn ..."
inline constexpr int ACTIVITY = 14; // integer indicator, ticks modulo 10
inline constexpr int DURATION = 15; // text indicator, expected duration
inline constexpr int REMAINING =
    16; // text indicator "mm:ss" (">mm:ss" while the erase runs), label in the language
inline constexpr int LANG_FRENCH = 18; // radio buttons 18..22, Langue
inline constexpr int LANG_ENGLISH = 19;
inline constexpr int LANG_GERMAN = 20;
inline constexpr int LANG_SPANISH = 21;
inline constexpr int LANG_ITALIAN = 22;
inline constexpr int SUPPORT = 29; // text indicator, support contact address
} // namespace main_panel

namespace prompt_panel {
inline constexpr int INSTRUCTIONS = 2; // text box
} // namespace prompt_panel

} // namespace ui

// Handles of the loaded panels: the main panel's for the whole run (set at
// start-up before any other thread exists), the prompt's while it exists
// (user-interface thread only). 0 = not loaded.
extern int MainPanel;
extern int PromptPanel;
