// An update observer that writes down what the core tells a front end, for
// the core's own tests: no window, no console. The log is kept as the window's
// log box shows it (a new scan clears it; Log and Received append); every
// other call is kept with what it carried.
//
// Threads: the observer's (update/update_observer.h); what the transfer
// worker's thread reports (Log, Progress) is kept under a lock, so a test may
// read it from the user-interface thread at any time.
#pragma once

#include "update/update_observer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace support {

class RecordingObserver final : public UpdateObserver {
public:
    struct Finish {
        UpdateVerdict verdict;
        std::uint32_t bytesSent = 0;
    };

    void Log(const std::string& text) override { Append("Log", text); }
    void Received(int /*port*/, const std::string& text) override { Append("Received", text); }
    void ScanStarted() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_.clear();
        calls_.push_back("ScanStarted");
    }
    bool WaitingForInstrument(const std::vector<int>& openPorts) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back("WaitingForInstrument");
        waitedOn_ = openPorts;
        return waitAnswer;
    }
    void ScanEnded() override { Note("ScanEnded"); }
    void BootloaderFound(int port, const std::string& /*banner*/) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back("BootloaderFound");
        bootPort_ = port;
    }
    void ImageRefused(const std::string& /*why: logged*/) override { Note("ImageRefused"); }
    void UpdateStarted(const ImageFacts& image) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back("UpdateStarted");
        image_ = image;
    }
    void StateChanged(UpdateState state) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back("StateChanged");
        states_.push_back(state);
    }
    void Tick(const UpdateClock& clock) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++ticks_;
        clock_ = clock;
    }
    void Progress(std::uint32_t, std::uint32_t, bool) override {}
    void Finished(const UpdateVerdict& verdict, std::uint32_t bytesSent) override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            calls_.push_back("Finished");
            finished_.push_back({verdict, bytesSent});
        }
        // As a box waiting for OK would: the event loop may go on meanwhile.
        if (whileFinishing)
            whileFinishing();
    }
    void Idle() override { Note("Idle"); }

    // The log as the window's log box would show it.
    std::string LogText() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    // How often `call` was made (Tick and Progress are not counted).
    int Count(const std::string& call) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
    }
    // The calls in order (Log, Received, Tick and Progress left out).
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> named;
        for (const std::string& call : calls_)
            if (call != "Log" && call != "Received")
                named.push_back(call);
        return named;
    }
    std::vector<Finish> Finishes() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return finished_;
    }
    std::vector<UpdateState> States() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return states_;
    }
    UpdateClock LastClock() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return clock_;
    }
    int Ticks() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return ticks_;
    }
    ImageFacts Image() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return image_;
    }
    std::vector<int> WaitedOn() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return waitedOn_;
    }
    int BootPort() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return bootPort_;
    }
    // Forgets everything (the answer and the hook stay).
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_.clear();
        calls_.clear();
        finished_.clear();
        states_.clear();
        waitedOn_.clear();
        clock_ = {};
        ticks_ = 0;
        image_ = {};
        bootPort_ = 0;
    }

    // What WaitingForInstrument answers (a window that could not show its
    // request says false).
    bool waitAnswer = true;
    // Run inside Finished, after it is written down.
    std::function<void()> whileFinishing;

private:
    void Append(const char* call, const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_ += text;
        calls_.push_back(call);
    }
    void Note(const char* call)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
    }

    mutable std::mutex lock_;
    std::string log_;
    std::vector<std::string> calls_;
    std::vector<Finish> finished_;
    std::vector<UpdateState> states_;
    std::vector<int> waitedOn_;
    UpdateClock clock_{};
    int ticks_ = 0;
    ImageFacts image_{};
    int bootPort_ = 0;
};

} // namespace support
