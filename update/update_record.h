// The update record: the process-wide state of the update in progress.
//
// It lives for the whole run and is reused by every update. Each field is reset
// at a fixed point of an update (noted beside it).
//
// Threads: the user-interface thread (handlers, receive notifications, timer
// ticks) owns every field. The transfer worker shares the atomic ones:
//   TransferActive  written by both (worker clears it at its end or on a short write)
//   DataHold        UI clears it on "LOAD DATA"; the worker sets it before each block
//   BytesSent       written by the worker, read by the update timer
//   LastPercent     written by the worker (BeginUpdate resets it before the worker exists)
//   BootPort        written by the UI thread, read by the worker for its writes
// (CurrentBlock, the other shared word, is in the image record.)
// No lock guards them; the hand-over rests on the bootloader's order of requests.
// UnfinishedText, Outcome, Cause, Scanning, EraseStarted, UpdateRunning, Step, StreamedBlock, LastProgress,
// OutcomeAt, RepliedAt, AnswerSeconds and Limits are the user-interface thread's alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class WorkerPool;

// What ended the update, as far as the instrument and its line tell. Only a
// bootloader that said "SUCCESSFUL UPDATE" after every byte went out makes a
// success; anything else that ends an update is a failure.
enum class UpdateOutcome {
    None, // nothing yet
    Successful, // "SUCCESSFUL UPDATE"
    Failed, // "ERROR", the line lost, a silent or restarted bootloader, the image changed
};

// Why the update ended as it did, as the core saw it.
enum class FailureCause {
    None, // no failure (a success, or nothing yet)
    InstrumentError, // the instrument said "ERROR"
    OutOfOrder, // a request the dialogue's order does not allow, or a restarted bootloader
    LineLost, // the boot port's device went away
    Silent, // no progress within the phase's limit
    ImageUnreadable, // the image could not be read again, or changed, at "START OK"
    Incomplete, // "SUCCESSFUL UPDATE" with bytes of the image never sent
    NotStarted, // the transfer could not be started
    Interrupted, // the loader was told to stop during the update (a second interrupt)
};

// How long the dialogue may go without progress, in seconds, phase by phase.
// Only a message that moves the dialogue on counts ("START" written, "START
// OK", each "LOAD CRC", each "LOAD DATA", the outcome): noise, a repeated
// banner or zero bytes do not, so an instrument that chatters without getting
// anywhere is given up on as surely as a silent one.
struct ProgressLimits {
    // "START" written, until "START OK". The bootloader answers START at once
    // (its replies come within a few tens of milliseconds) and only then
    // starts erasing: half a minute is hundreds of times that.
    double startOk;
    // "START OK", until the first "LOAD CRC": the flash erase. Nobody has timed
    // a real one, so it is given more than the whole update the window
    // announces (about 4 minutes): a false failure here would fail every update.
    double erase;
    // A checksum answered, until "LOAD DATA": the bootloader only compares
    // eight digits before it asks, a reply like START OK's.
    double dataRequest;
    // "LOAD DATA", until the next "LOAD CRC" or the outcome: the block's stream
    // (0.1 s + 127 x 0.05 s of pauses, 8.5 s of line time for 32 KiB at 38400
    // baud: about 15 s), the bootloader's write of it to flash and its next
    // request. The last block's limit is also the wait for the outcome.
    double block;
};
inline constexpr ProgressLimits PROGRESS_LIMITS{30.0, 300.0, 30.0, 90.0};
// The window announces "4 minutes" for a whole update.
static_assert(PROGRESS_LIMITS.erase >= 4 * 60.0, "the erase must be given more than the announced update");

// A "SUCCESSFUL UPDATE" is shown only once it has stood this long with no
// "ERROR" after it: an instrument that reports both, in either order, within
// the same second has not updated.
inline constexpr double SUCCESS_SETTLE_SECONDS = 1.0;

// What the loader waits for next in the dialogue; anything else the instrument
// asks for is out of order and ends the update.
enum class DialogueStep {
    StartOk, // "START" written
    FirstChecksum, // the block count sent: the erase, then the first "LOAD CRC"
    DataRequest, // a checksum answered: "LOAD DATA"
    Block, // "LOAD DATA": the block goes out, then the next "LOAD CRC" or the outcome
};

// Where the update stands, as the dialogue last saw it; the update timer shows
// each new state once.
enum class UpdateState { None = 0, Erasing = 1, Programming = 2, Finished = 3 };

struct UpdateRecord {
    std::array<int, 100> PortOpenResult{}; // [1..99]: result of opening COMn in the last scan; 0 = open
    // [1..99]: the start of a message from COMn whose line end has not come
    // yet (the receive handler's); EndUpdate forgets them.
    std::array<std::string, 100> UnfinishedText{};
    std::atomic<int> BootPort{0}; // port of the recognised banner; 0 = none
    int BootDetected = 0; // 1 once the banner has been recognised
    std::atomic<int> TransferActive{0}; // 1 while the worker must keep going
    std::atomic<int> DataHold{0}; // 1 = worker waits; 0 = device asked for data
    ::UpdateState UpdateState = ::UpdateState::None;
    ::UpdateState ShownState = ::UpdateState::None; // the state the display last reacted to
    int BlockNumber = 0; // checksum requests answered in this update
    std::atomic<std::uint32_t> BytesSent{0};
    std::atomic<std::uint32_t> LastPercent{0};
    int TickCount = 0;
    int ElapsedSeconds = 0;
    std::unique_ptr<::WorkerPool> WorkerPool; // the one-thread pool running the worker, or none

    UpdateOutcome Outcome = UpdateOutcome::None; // BeginUpdate resets it
    FailureCause Cause = FailureCause::None; // the first failure's cause; BeginUpdate resets it
    // From the connection request until the scan ends (the banner came, or the
    // technician gave up): ports that appear are opened too.
    bool Scanning = false;
    bool EraseStarted = false; // "START OK" seen: from here on the update runs to its end
    bool UpdateRunning = false; // from BeginUpdate to EndUpdate
    DialogueStep Step = DialogueStep::StartOk; // BeginUpdate resets it
    std::uint32_t StreamedBlock = 0; // CurrentBlock when "LOAD DATA" released its block
    std::chrono::steady_clock::time_point LastProgress{}; // the last message that moved the dialogue on
    std::chrono::steady_clock::time_point OutcomeAt{}; // when the outcome was first reported
    // The instrument's pace, for the time remaining: when "START" or the last
    // checksum went out, and how long it took until the message answering it
    // was handled, in seconds: "START OK" until the first "LOAD DATA", then
    // the longest "LOAD DATA". BeginUpdate resets it.
    std::chrono::steady_clock::time_point RepliedAt{};
    double AnswerSeconds = 0.0;
    ProgressLimits Limits = PROGRESS_LIMITS; // tests shorten them
    // A quit request came while the update ran and was put off to its end
    // (update/loader_core.h, AnswerQuit): the window quits once the update has
    // ended, so an instrument is never left half-programmed. A new scan
    // forgets it. UI thread only.
    bool QuitWhenIdle = false;
};

extern UpdateRecord Update;

// Wakes a worker waiting on DataHold: call after clearing DataHold or
// TransferActive, so the worker reacts at once instead of at its next poll.
void WakeWorker();
// Tells the transfer worker to finish: clears TransferActive and wakes it. The
// worker only looks at TransferActive between writes and while it waits for
// DataHold; the wake-up spares it the rest of its current poll. The update's
// WorkerPool makes this request when it is discarded.
void RequestWorkerStop();

// Waits while DataHold is 1 and TransferActive is set, waking at the latest
// after `poll` to look again. Returns when the hold is released or the
// transfer is no longer active.
void WaitWhileDataHeld(std::chrono::milliseconds poll = std::chrono::milliseconds(1000));
