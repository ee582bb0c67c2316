// What the Windows side of the quit requests (quit_signals_win32.cpp) lets a
// test see: how many announcements of the session's end (WM_ENDSESSION) its
// window is holding until the loader has saved its settings. Any thread.
#pragma once

int SessionEndsHeld();
