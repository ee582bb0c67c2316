#include "update/update_journal.h"

#include "base/host.h"
#include "base/paths.h"
#include "base/thread_name.h"
#include "image/image.h"
#include "image/image_hash.h"
#include "serial/port_identity.h"
#include "serial/port_map.h"
#include "report/update_report.h"
#include "update/release_gate.h"
#include "update/update_verdict.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string HexDigits(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

class Journal final : public UpdateObserver {
public:
    Journal(UpdateObserver& next, std::string dir) : next_(next), dir_(std::move(dir)) {}
    ~Journal() override { WaitForWriter(); }

    void Log(const std::string& text) override
    {
        Append(text);
        next_.Log(text);
    }
    void Received(int port, const std::string& text) override
    {
        Append(text);
        next_.Received(port, text);
    }
    void ScanStarted() override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            log_.clear();
        }
        next_.ScanStarted();
    }
    bool WaitingForInstrument(const std::vector<int>& openPorts) override
    {
        return next_.WaitingForInstrument(openPorts);
    }
    void ScanEnded() override { next_.ScanEnded(); }
    void BootloaderFound(int port, const std::string& banner) override
    {
        report_ = UpdateReport{};
        report_.devicePath = PortDevicePath(port);
        // A device named by its path is known by it; its number is only the
        // one this process gave it (every process of several gives the same).
        report_.portName = PortDevicePathPinned(port) ? report_.devicePath : "COM" + std::to_string(port);
        report_.banner = banner;
        next_.BootloaderFound(port, banner);
    }
    void ImageRefused(const std::string& why) override { next_.ImageRefused(why); }
    void ReleaseRefused(ReleaseReason reason, const std::string& why, bool atBanner) override
    {
        // An instrument was there and was refused: what it was offered, and
        // why, is kept like an update's (nothing was written to it).
        if (atBanner && !dir_.empty())
            StartRefusalReport(reason, why);
        started_ = false;
        next_.ReleaseRefused(reason, why, atBanner);
    }
    void UpdateStarted(const ImageFacts& image) override
    {
        started_ = true;
        report_.start = std::chrono::system_clock::now();
        startedAt_ = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(lock_);
            blockEnds_.clear();
        }
        sized_ = Image.SizedImage;
        fileBytes_ = Image.FileSize;
        report_.imageName = Image.SizedPath.empty() ? Image.FileName : Image.SizedPath;
        report_.imageSize = Image.FileSize;
        report_.blockCount = Image.BlockCount;
        TakeTrust(report_);
        next_.UpdateStarted(image);
    }
    void StateChanged(UpdateState state) override { next_.StateChanged(state); }
    void Tick(const UpdateClock& clock) override { next_.Tick(clock); }
    void Progress(std::uint32_t bytesSent, std::uint32_t percent, bool final) override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            const auto now = std::chrono::steady_clock::now();
            while (blockEnds_.size() < bytesSent / BLOCK_SIZE)
                blockEnds_.push_back(now);
        }
        next_.Progress(bytesSent, percent, final);
    }
    void Finished(const UpdateVerdict& verdict, std::uint32_t bytesSent) override
    {
        if (started_ && !dir_.empty())
            StartReport(verdict);
        started_ = false;
        next_.Finished(verdict, bytesSent);
    }
    void Idle() override { next_.Idle(); }

    std::string lastPath;

    // Waits for the writer, `seconds` at most when 0 or more; false when it
    // is still writing then, or the report was not written.
    bool WaitForWriter(double seconds = -1)
    {
        if (!writer_.joinable())
            return written_;
        if (seconds >= 0) {
            std::unique_lock<std::mutex> hold(doneLock_);
            if (!doneChanged_.wait_for(hold, std::chrono::duration<double>(seconds),
                                       [this] { return done_; }))
                return false;
        }
        writer_.join();
        return written_;
    }

private:
    static void TakeTrust(UpdateReport& report)
    {
        const ReleaseCheck& release = CheckedRelease();
        report.trust = ReleaseTrustName(release.trust);
        if (release.trust == ReleaseTrust::Signed) {
            report.trustKeyId = release.keyId;
            report.trustedComment = release.trustedComment;
        }
    }

    void StartRefusalReport(ReleaseReason reason, const std::string& /*why: logged*/)
    {
        report_.start = std::chrono::system_clock::now();
        startedAt_ = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(lock_);
            blockEnds_.clear();
        }
        sized_.reset(); // no block went out: the report names the file, not its checksums
        fileBytes_ = 0;
        report_.imageName = Image.SizedPath.empty() ? Image.FileName : Image.SizedPath;
        report_.imageSize = Image.FileSize;
        report_.blockCount = Image.BlockCount;
        TakeTrust(report_);
        UpdateVerdict verdict;
        verdict.stage = UpdateStage::Untouched;
        verdict.blocks = Image.BlockCount;
        StartReport(verdict, ReleaseReasonCode(reason)); // `why` is in the log
    }

    void Append(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_ += text;
    }

    // `reason`, when given, is the report's reason instead of the verdict's cause.
    void StartReport(const UpdateVerdict& verdict, const std::string& reason = "")
    {
        WaitForWriter(); // the report before, if it is still being written
        UpdateReport report = std::move(report_);
        report.end = std::chrono::system_clock::now();
        const auto endedAt = std::chrono::steady_clock::now();
        report.durationSeconds = std::chrono::duration<double>(endedAt - startedAt_).count();
        {
            std::lock_guard<std::mutex> hold(lock_);
            report.log = log_;
            auto from = startedAt_;
            for (const auto& end : blockEnds_) {
                report.blockSeconds.push_back(std::chrono::duration<double>(end - from).count());
                from = end;
            }
        }
        report.loaderVersion = [] {
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", PROGRAM_VERSION);
            return std::string(text);
        }();
        report.platform = PlatformName();
        report.success = verdict.success();
        report.stage = verdict.stage;
        // An interrupted update gives the block it stopped in once blocks
        // were on their way ("START OK" came).
        if (verdict.stage == UpdateStage::StoppedAtBlock ||
            (verdict.stage == UpdateStage::Interrupted && verdict.eraseStarted)) {
            report.stageBlock = StoppedInBlock(verdict);
            report.stageBlocks = verdict.blocks;
        }
        report.reason = !reason.empty() ? reason : verdict.success() ? "" : FailureCauseText(verdict.cause);
        report.advice = InstrumentStateLine(verdict);
        lastPath = dir_ + PATH_SEPARATOR + ReportFileName(report);
        written_ = false;
        {
            std::lock_guard<std::mutex> hold(doneLock_);
            done_ = false;
        }
        // The hash, the checksums, the USB identity and the files are the
        // writer's: the user-interface thread only hands them over.
        writer_ = std::thread([this, report = std::move(report), sized = sized_,
                               bytes = fileBytes_]() mutable {
            NameThisThread("journal");
            report.host = HostName();
            const PortIdentity id = LookUpPortIdentity(report.devicePath);
            if (id.IsUsb()) {
                report.usbVendorId = id.vendorId;
                report.usbProductId = id.productId;
                if (!id.serial.empty())
                    report.usbSerial = id.serial;
            }
            if (sized && bytes <= sized->size()) {
                report.imageSha256 = Sha256Hex(sized->data(), static_cast<std::size_t>(bytes));
                for (std::size_t at = 0; at + BLOCK_SIZE <= sized->size(); at += BLOCK_SIZE)
                    report.blockChecksums.push_back(HexDigits(BlockChecksum(sized->data() + at, BLOCK_SIZE)));
            }
            std::string error;
            written_ = WriteUpdateReport(report, dir_, &error);
            if (!written_)
                std::fprintf(stderr, "%s: the update's report was not written: %s\n", PROGRAM_NAME,
                             error.c_str());
            std::lock_guard<std::mutex> hold(doneLock_);
            done_ = true;
            doneChanged_.notify_all();
        });
    }

    UpdateObserver& next_;
    const std::string dir_;
    std::mutex lock_; // log_ and blockEnds_: the worker's thread adds to them
    std::string log_;
    std::vector<std::chrono::steady_clock::time_point> blockEnds_;
    UpdateReport report_;
    bool started_ = false;
    std::chrono::steady_clock::time_point startedAt_{};
    std::shared_ptr<const ImageBytes> sized_;
    std::uint64_t fileBytes_ = 0;
    std::thread writer_;
    bool written_ = false; // the writer's until it is joined
    std::mutex doneLock_; // done_
    std::condition_variable doneChanged_;
    bool done_ = true; // the writer has finished (set by it, last)
};

// For the whole run, like the observer it stands in front of; replaced only
// when a front end installs again.
Journal* journal = nullptr;

} // namespace

void InstallUpdateObserver(UpdateObserver& frontEnd, const std::string& reportDir)
{
    if (journal)
        journal->WaitForWriter();
    journal = new Journal(frontEnd, reportDir); // never deleted: the core may report until exit
    SetUpdateObserver(journal);
}

std::string LastReportPath() { return journal ? journal->lastPath : ""; }

bool WaitForReports(double seconds) { return journal ? journal->WaitForWriter(seconds) : true; }
