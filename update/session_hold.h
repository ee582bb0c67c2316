// The update's request that the session wait: while an update runs, the end
// of the session (log out, shut down, sleep) would leave the instrument
// half-written. The update calls HoldSessionEnd(true) when it starts and
// HoldSessionEnd(false) when it ends; start-up sets the hook to the
// platform's way of asking. User-interface thread.
#pragma once

// Null until start-up sets it (tests and tools run without one).
inline void (*SessionHoldHook)(bool held) = nullptr;

inline void HoldSessionEnd(bool held)
{
    if (SessionHoldHook)
        SessionHoldHook(held);
}
