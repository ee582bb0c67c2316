// The platform's answer to the update's request that the session wait
// (update/session_hold.h). User-interface thread.
//
// On Linux: a logind inhibitor lock on shutdown and sleep, held while asked.
// Without logind (no system bus, or no login manager on it) nothing is held,
// and that is said once: on stderr in the window's name, or where a front
// end asks. On Windows: nothing here; the quit requests'
// window refuses the end of the session while an instrument is connected.
#pragma once

#include <string>

// True: take the lock (a second call while held does nothing); false: let it
// go (nothing when none is held).
void InhibitSessionEnd(bool held);

// Where the reason that nothing could be held goes, once per process, when an
// update could not hold the session. Null: stderr, in the window's name.
using SessionUnavailableReport = void (*)(const std::string& why);
void SetSessionUnavailableReport(SessionUnavailableReport report);
