#include "update/update_observer.h"

#include "image/image.h"

namespace {

// Stands in when no front end has installed an observer: the core runs the
// same, and nothing is shown.
class QuietObserver final : public UpdateObserver {
public:
    void Log(const std::string&) override {}
    void Received(int, const std::string&) override {}
    void ScanStarted() override {}
    bool WaitingForInstrument(const std::vector<int>&) override { return true; }
    void ScanEnded() override {}
    void BootloaderFound(int, const std::string&) override {}
    void ImageRefused(const std::string&) override {}
    void UpdateStarted(const ImageFacts&) override {}
    void StateChanged(UpdateState) override {}
    void Tick(const UpdateClock&) override {}
    void Progress(std::uint32_t, std::uint32_t, bool) override {}
    void Finished(const UpdateVerdict&, std::uint32_t) override {}
    void Idle() override {}
};

QuietObserver quiet;
// Set on the user-interface thread before the first update; read by the
// worker only while an update runs.
UpdateObserver* installed = &quiet;

} // namespace

void SetUpdateObserver(UpdateObserver* observer) { installed = observer ? observer : &quiet; }

UpdateObserver& Observer() { return *installed; }

UpdateObserver& NoObserver() { return quiet; }

ImageFacts ImageFactsNow()
{
    ImageFacts facts;
    facts.path = Image.SizedPath;
    facts.fileBytes = Image.FileSize;
    facts.blockCount = Image.BlockCount;
    facts.imageBytes = Image.ImageSize;
    return facts;
}
