// Fuzz-only Delay: returns at once, so the protocol's pauses cost nothing. A
// pause made off the user-interface thread is the worker's pacing; the fuzz
// target follows the worker's progress through it.
#include "fuzz/fakes/fake_hooks.h"
#include "base/delay.h"
#include "ui/panel.h"

namespace {
fuzzfake::DelayHook workerDelayHook = nullptr;
}

namespace fuzzfake {
void SetWorkerDelayHook(DelayHook hook) { workerDelayHook = hook; }
} // namespace fuzzfake

void Delay(double seconds)
{
    if (!ui::IsUiThread() && workerDelayHook)
        workerDelayHook(seconds);
}
