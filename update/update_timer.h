// The update timer: each tick of the update's clock, TicksPerSecond a second
// while an update runs (the window's timer control, or the command line's own
// loop). Counts the ticks, once a second the elapsed time and the time
// remaining, reacts to UpdateState, ends an update that makes no progress, and
// has the outcome judged (Verdict) and shown. User-interface thread only.
#pragma once

#include "update/time_remaining.h"

extern int TicksPerSecond;

void UpdateTick();

// Ends the running update at once, when the loader is told to stop during it
// (the command line's second interrupt, the window's second quit signal): the
// worker stops after the write going out (at most 256 bytes; the block is not
// finished) and nothing more is sent; the update ends as any other does, its
// verdict (stage Interrupted, with the block it stopped in) logged and handed
// to the observer (the journal writes its report), then EndUpdate. An outcome
// the instrument already reported is kept, and a success still settling is
// judged at the next whole second. False when there is no update it can end
// (none runs, or its outcome is being shown).
bool InterruptUpdate();

// The time the update still needs, from where the dialogue stands; zero when
// none runs (or its outcome is in).
TimeRemaining RemainingNow();
