// The update timer: each tick of the main panel's timer during an update.
// Animates the activity digit, once a second shows the time and kilobytes,
// reacts to UpdateState, ends an update that makes no progress, and judges the
// outcome. User-interface thread only.
#pragma once

extern int TicksPerSecond;

void TimerTick(int panel, int control);
