#include "update/update_timer.h"

#include "base/languages.h"
#include "base/worker_pool.h"
#include "image/image.h"
#include "update/dialogue.h"
#include "update/update_end.h"
#include "update/update_observer.h"
#include "update/update_record.h"
#include "update/pacing.h"
#include "update/time_remaining.h"
#include "update/update_verdict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

int TicksPerSecond = 1;

namespace {

// Set while the outcome is being shown: the error box runs an event loop of
// its own, and a tick from inside it must not judge the update a second time.
bool showingOutcome = false;

void ShowOutcome()
{
    showingOutcome = true;
    if (Update.Outcome == UpdateOutcome::Successful && Update.WorkerPool) {
        // The worker ends on its own after the last block; waiting for it makes
        // its byte count final (at most one write's time-out).
        Update.WorkerPool->Discard();
    }
    const UpdateVerdict verdict = Verdict();
    Observer().Log(verdict.success() ? "Operation successful ...\n" : Text(TransferInterrupted));
    if (!verdict.success())
        Observer().Log(InstrumentStateLine(verdict));
    Observer().Finished(verdict, Update.BytesSent.load());
    EndUpdate();
    showingOutcome = false;
}

// An instrument that has not moved the dialogue on for longer than the
// phase it is in ever takes in a good update (update_record.h) is gone, or
// stuck, however much it still says: ending the update lets the window be
// closed.
void CheckProgress()
{
    if (!Update.UpdateRunning || Update.Outcome != UpdateOutcome::None)
        return;
    const ProgressLimits& limits = Update.Limits;
    double limit = 0;
    const char* since = "";
    switch (Update.Step) {
    case DialogueStep::StartOk:
        limit = limits.startOk;
        since = "START";
        break;
    case DialogueStep::FirstChecksum:
        limit = limits.erase;
        since = "START OK";
        break;
    case DialogueStep::DataRequest:
        limit = limits.dataRequest;
        since = "LOAD CRC";
        break;
    case DialogueStep::Block:
        limit = limits.block;
        since = "LOAD DATA";
        break;
    }
    const std::chrono::duration<double> still = std::chrono::steady_clock::now() - Update.LastProgress;
    if (still.count() <= limit)
        return;
    char line[128];
    std::snprintf(line, sizeof line,
                  "\nNo progress from the instrument for %.0f s since %s: update abandoned\n", limit, since);
    Observer().Log(line);
    ReportOutcome(UpdateOutcome::Failed, FailureCause::Silent);
}

// A success is shown only once it has stood for the settle time: an "ERROR"
// within it makes the update a failure.
bool SuccessStillSettling()
{
    if (Update.UpdateState != UpdateState::Finished || Update.Outcome != UpdateOutcome::Successful)
        return false;
    const std::chrono::duration<double> stood = std::chrono::steady_clock::now() - Update.OutcomeAt;
    return stood.count() < SUCCESS_SETTLE_SECONDS;
}

} // namespace

bool InterruptUpdate()
{
    if (!Update.UpdateRunning || showingOutcome)
        return false;
    if (Update.Outcome == UpdateOutcome::None) {
        Observer().Log("\nInterrupted: nothing more is sent to the instrument, update abandoned\n");
        ReportOutcome(UpdateOutcome::Failed, FailureCause::Interrupted);
    }
    if (SuccessStillSettling())
        return true;
    // Waits for the worker's write going out: its byte count is then final.
    Update.WorkerPool.reset();
    Update.ShownState = UpdateState::Finished;
    ShowOutcome();
    return true;
}

TimeRemaining RemainingNow()
{
    if (!Update.UpdateRunning || Update.Outcome != UpdateOutcome::None)
        return {};
    UpdatePosition at;
    at.blockCount = Image.BlockCount;
    at.blocksSent = static_cast<int>(Update.BytesSent.load() / BLOCK_SIZE);
    at.erasing = Update.Step == DialogueStep::StartOk || Update.Step == DialogueStep::FirstChecksum;
    at.roundTrip = Update.AnswerSeconds;
    // A block is counted from its "LOAD DATA" until it has gone out whole;
    // from then until the next "LOAD CRC" the next block is still all to come.
    const bool streaming = Update.Step == DialogueStep::Block &&
                           Update.BytesSent.load() / BLOCK_SIZE <= Update.StreamedBlock / BLOCK_SIZE;
    if (streaming) {
        // The worker counts a block's bytes once it has gone out whole; within
        // it, the chunks go at the fixed pace from "LOAD DATA" on.
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - Update.LastProgress;
        const double chunks = (since.count() - PAUSE_BEFORE_BLOCK) / PAUSE_AFTER_CHUNK;
        if (chunks > 0)
            at.currentBlockBytes =
                std::min(static_cast<int>(chunks), CHUNKS_IN_BLOCK - 1) * BLOCK_CHUNK_BYTES;
    }
    return EstimateRemaining(at);
}

void UpdateTick()
{
    if (showingOutcome)
        return;
    Update.TickCount += 1;
    int ticksPerSecond = TicksPerSecond > 0 ? TicksPerSecond : 1;
    UpdateClock clock;
    clock.tickCount = Update.TickCount;
    clock.elapsedSeconds = Update.ElapsedSeconds;
    clock.bytesSent = Update.BytesSent.load();
    if (Update.TickCount % ticksPerSecond != 0) {
        Observer().Tick(clock);
        return;
    }

    Update.ElapsedSeconds += 1;
    clock.secondTick = true;
    clock.elapsedSeconds = Update.ElapsedSeconds;
    clock.remaining = RemainingNow();
    Observer().Tick(clock);
    CheckProgress();

    if (Update.UpdateState == Update.ShownState || SuccessStillSettling())
        return;
    Update.ShownState = Update.UpdateState;
    switch (Update.ShownState) {
    case UpdateState::Erasing:
        Observer().StateChanged(UpdateState::Erasing);
        break;
    case UpdateState::Programming:
        Observer().StateChanged(UpdateState::Programming);
        Observer().Log("Programming FLASH ...\n");
        break;
    case UpdateState::Finished:
        ShowOutcome();
        break;
    case UpdateState::None:
        break;
    }
}
