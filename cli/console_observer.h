// The command line's observer of an update: turns what the core reports into
// lines on stdout, for a person (the log as it comes and, at a terminal, one
// progress line redrawn in place under it) or for a program (--json: one
// event per line, see events.h). It also keeps what the run needs to know:
// the verdict of the update that ended, whether the bootloader was found, a
// refused image.
//
// Threads: the observer's (update/update_observer.h). Output is written
// under a lock: the transfer worker logs too.
#pragma once

#include "update/update_observer.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ConsoleObserver final : public UpdateObserver {
public:
    // `everySecond`: with json, a "progress" event each second too (what a
    // parent redraws its line from).
    ConsoleObserver(std::FILE* out, bool json, bool terminal, bool everySecond = false);

    void Log(const std::string& text) override;
    void Received(int port, const std::string& text) override;
    void ScanStarted() override;
    bool WaitingForInstrument(const std::vector<int>& openPorts) override;
    void ScanEnded() override;
    void BootloaderFound(int port, const std::string& banner) override;
    void ImageRefused(const std::string& why) override;
    void ReleaseRefused(ReleaseReason reason, const std::string& why, bool atBanner) override;
    void UpdateStarted(const ImageFacts& image) override;
    void StateChanged(UpdateState state) override;
    void Tick(const UpdateClock& clock) override;
    void Progress(std::uint32_t bytesSent, std::uint32_t percent, bool final) override;
    void Finished(const UpdateVerdict& verdict, std::uint32_t bytesSent) override;
    void Idle() override;

    // A line of the command line's own (not the product's log): to stderr
    // for a person, as a "note" event with --json.
    void Note(const std::string& text);
    // The update's outcome line, after its report is known ("" if none).
    void Outcome(const UpdateVerdict& verdict, int exitCode, const std::string& report);
    // The run's end without an update: "no_bootloader", "image_refused",
    // "interrupted"; `text` for a person, `reason` for JSON ("": the text).
    void Ended(const char* why, int exitCode, const std::string& text, const std::string& reason = "");

    // What the last update left (reset at each scan).
    bool bootloaderFound = false;
    // The boot port's arrival (serial/port_presence.h) as its bootloader
    // announced itself: with --repeat the next instrument is another arrival.
    // Taken then, not when the run looks next: by then the next one may be
    // there already.
    std::string bootArrival;
    bool imageRefused = false;
    ReleaseReason releaseRefused = ReleaseReason::None; // the release's refusal, at Start or at the banner
    bool updateRunning = false; // from "START" to its verdict
    bool ended = false; // an update ended and the front end is idle again
    std::optional<UpdateVerdict> verdict;

private:
    void Emit(const std::string& line); // under lock_
    void ClearStatus(); // under lock_
    void DrawStatus(); // under lock_
    std::string PortName() const;

    std::FILE* out_;
    const bool json_;
    const bool terminal_;
    const bool everySecond_;
    std::mutex lock_;
    std::string partial_; // a log piece with no line end yet (a person's output only)
    bool statusShown_ = false;
    int port_ = 0;
    std::string state_ = "waiting";
    int blocks_ = 0;
    std::uint32_t imageBytes_ = 0;
    std::uint32_t bytesSent_ = 0;
    int elapsed_ = 0;
    TimeRemaining remaining_{};
    int reportedBlocks_ = 0;
    bool eraseTold_ = false;
};
