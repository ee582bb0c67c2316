// The platform's answer to the update's request that the session wait
// (update/session_hold.h). User-interface thread.
//
// On Linux: a logind inhibitor lock on shutdown and sleep, held while asked.
// Without logind (no system bus, or no login manager on it) nothing is held,
// and stderr says so once. On Windows: nothing here; the quit requests'
// window refuses the end of the session while an instrument is connected.
#pragma once

// True: take the lock (a second call while held does nothing); false: let it
// go (nothing when none is held).
void InhibitSessionEnd(bool held);
