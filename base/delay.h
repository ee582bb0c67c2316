// Delay: blocks the calling thread for a number of seconds. Every pause the
// protocol prescribes is a Delay.
#pragma once

void Delay(double seconds);
