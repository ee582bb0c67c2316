// The update timer: each tick of the update's clock, TicksPerSecond a second
// while an update runs (the window's timer control, or the command line's own
// loop). Counts the ticks, once a second the elapsed time, reacts to
// UpdateState, ends an update that makes no progress, and has the outcome
// judged (Verdict) and shown. User-interface thread only.
#pragma once

extern int TicksPerSecond;

void UpdateTick();
