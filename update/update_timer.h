// The update timer: each tick of the update's clock, TicksPerSecond a second
// while an update runs (the window's timer control, or the command line's own
// loop). Counts the ticks, once a second the elapsed time and the time
// remaining, reacts to UpdateState, ends an update that makes no progress, and
// has the outcome judged (Verdict) and shown. User-interface thread only.
#pragma once

#include "update/time_remaining.h"

extern int TicksPerSecond;

void UpdateTick();

// The time the update still needs, from where the dialogue stands; zero when
// none runs (or its outcome is in).
TimeRemaining RemainingNow();
