// Windows: the end of the session is refused by the quit requests' window
// (quit_signals_win32.cpp) while an instrument is connected; there is nothing
// more to hold here.
#include "update/session_inhibit.h"

void InhibitSessionEnd(bool) {}

void SetSessionUnavailableReport(SessionUnavailableReport) {}
