#include "update/update_observer.h"

namespace {

// Stands in when no front end has installed an observer: the core runs the
// same, and nothing is shown.
class QuietObserver final : public UpdateObserver {
public:
    void Log(const std::string&) override {}
    void Received(int, const std::string&) override {}
    void ScanStarted() override {}
    bool WaitingForInstrument() override { return true; }
    void ScanEnded() override {}
    void BootloaderFound(int, const std::string&) override {}
    void ImageRefused(const std::string&) override {}
    void UpdateStarted(std::uint32_t) override {}
    void StateChanged(UpdateState) override {}
    void Tick(const UpdateClock&) override {}
    void Progress(std::uint32_t, std::uint32_t, bool) override {}
    void Finished(const UpdateVerdict&) override {}
    void Idle() override {}
};

QuietObserver quiet;
// Set on the user-interface thread before the first update; read by the
// worker only while an update runs.
UpdateObserver* installed = &quiet;

} // namespace

void SetUpdateObserver(UpdateObserver* observer) { installed = observer ? observer : &quiet; }

UpdateObserver& Observer() { return *installed; }
