// The update's request that the session wait: while an update runs, the end
// of the session (log out, shut down, sleep) would leave the instrument
// half-written. The update calls HoldSessionEnd(true) when it starts and
// HoldSessionEnd(false) when it ends; the core's setup (SetUpCore,
// update/loader_core.h) sets the hook to the platform's way of asking
// (update/session_inhibit.h). User-interface thread.
#pragma once

// Null until a front end's setup asks for it (tests and tools run without one).
inline void (*SessionHoldHook)(bool held) = nullptr;

inline void HoldSessionEnd(bool held)
{
    if (SessionHoldHook)
        SessionHoldHook(held);
}
