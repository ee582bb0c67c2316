// The update observer: the one interface through which the core (the port
// scan, the dialogue, the transfer worker, the update timer and the end of an
// update) tells a front end what an update does. The core never draws: the
// window's presenter (app/window_presenter.h) turns these calls into the
// window's controls and boxes; the command line turns them into its lines.
//
// Threads: every call is made on the user-interface thread (the thread that
// runs the event loop the serial layer's notifications arrive on), except
// Progress and the one Log line the worker writes ("File transfert ..."),
// which come from the transfer worker's thread. An observer must not wait for
// the user-interface thread from those two: that thread may be waiting for
// the worker.
//
// One observer is installed at a time (SetUpdateObserver); with none, the core
// runs all the same and nothing is shown.
#pragma once

#include "image/release_check.h"
#include "update/time_remaining.h"
#include "update/update_record.h"
#include "update/update_verdict.h"

#include <cstdint>
#include <string>
#include <vector>

// The image an update sends, as it was sized when the instrument announced
// itself.
struct ImageFacts {
    std::string path; // where the file was found
    std::uint64_t fileBytes = 0; // the file's own length
    int blockCount = 0; // the 32 KiB blocks it is sent in
    std::uint32_t imageBytes = 0; // the blocks' bytes: what goes out
};

// What the update's clock shows at a tick.
struct UpdateClock {
    int tickCount = 0; // ticks since "START"
    bool secondTick = false; // a whole second has passed: the fields below are new
    int elapsedSeconds = 0;
    std::uint32_t bytesSent = 0; // bytes of the image the worker has written
    TimeRemaining remaining; // from where the dialogue stands (update/time_remaining.h)
};

class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;

    // A piece of the log, as the window's log shows it (lines end in "\n").
    virtual void Log(const std::string& text) = 0;
    // A message the instrument sent on COM`port`, logged as it came (after
    // the dialogue acted on it); the window redraws at once for each.
    virtual void Received(int port, const std::string& text) = 0;

    // Start: a new scan; whatever the last update showed goes.
    virtual void ScanStarted() = 0;
    // The scan's ports are open (`openPorts`: those of the scan's list that
    // opened, in its order): the front end asks the technician to connect the
    // instrument. False when it cannot (then no port is watched for).
    virtual bool WaitingForInstrument(const std::vector<int>& openPorts) = 0;
    // The scan is over (the banner came, or the technician gave up): the
    // front end takes its request down. Its ports other than the boot port
    // are closed already.
    virtual void ScanEnded() = 0;
    // The bootloader announced itself on COM`port`.
    virtual void BootloaderFound(int port, const std::string& banner) = 0;
    // The image was refused when the bootloader announced itself (`why` is
    // logged already): no update starts, and the boot port stays held until
    // Stop.
    virtual void ImageRefused(const std::string& why) = 0;
    // The release was refused (update/release_gate.h; `why` and the reason's
    // code are logged already): at Start, before any port was opened, or at
    // the banner (`atBanner`), before anything was written to the instrument,
    // which has been let go as after a Stop. Nothing by default.
    virtual void ReleaseRefused(ReleaseReason /*reason*/, const std::string& /*why*/, bool /*atBanner*/) {}
    // "START" went out: the update runs, to an outcome, from here on.
    virtual void UpdateStarted(const ImageFacts& image) = 0;
    // The update's state as the timer shows it, once per change: Erasing,
    // then Programming. (Finished comes as Finished.)
    virtual void StateChanged(UpdateState state) = 0;
    // Each tick of the update's clock (TicksPerSecond a second); see UpdateClock.
    virtual void Tick(const UpdateClock& clock) = 0;
    // The transfer worker's thread: the whole-percent progress moved on (or,
    // with `final`, the worker's last byte count).
    virtual void Progress(std::uint32_t bytesSent, std::uint32_t percent, bool final) = 0;
    // The update ended with `verdict`, `bytesSent` bytes of the image written
    // (the worker's final count); the core has logged the outcome's line
    // already. May show a box and wait for it.
    virtual void Finished(const UpdateVerdict& verdict, std::uint32_t bytesSent) = 0;
    // The update is over and the instrument let go: the front end is idle.
    virtual void Idle() = 0;
};

void SetUpdateObserver(UpdateObserver* observer);
// The installed observer, or one that does nothing.
UpdateObserver& Observer();
// The one that does nothing.
UpdateObserver& NoObserver();
// The image record's facts of the image being sent (the dialogue's, at "START").
ImageFacts ImageFactsNow();
