#include "update/dialogue.h"

#include "image/image.h"
#include "update/transfer_worker.h"
#include "base/worker_pool.h"
#include "base/delay.h"
#include "update/pacing.h"
#include "update/release_gate.h"
#include "update/update_end.h"
#include "serial/serial.h"
#include "update/session_hold.h"
#include "update/update_observer.h"
#include "update/update_record.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Keywords are matched anywhere in the text, whatever their letter case.
bool Contains(std::string_view text, std::string_view keyword)
{
    if (keyword.size() > text.size())
        return false;
    for (size_t at = 0; at + keyword.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < keyword.size() && std::toupper(static_cast<unsigned char>(text[at + i])) ==
                                         std::toupper(static_cast<unsigned char>(keyword[i])))
            ++i;
        if (i == keyword.size())
            return true;
    }
    return false;
}

void Log(const std::string& text) { Observer().Log(text); }

void SendReply(const char* reply, int length)
{
    Delay(REPLY_PAUSE);
    ComWrt(Update.BootPort.load(), reply, length);
}

std::string Hex8(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(value));
    return buf;
}

void MadeProgress() { Update.LastProgress = std::chrono::steady_clock::now(); }

// The instrument has answered what went out at RepliedAt: how long it took.
// Its answers to the checksums are its pace; the one to "START" stands in
// until the first of them.
void Answered()
{
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - Update.RepliedAt;
    const bool firstChecksum = Update.Step == DialogueStep::Block && Update.BlockNumber == 1;
    Update.AnswerSeconds = Update.Step == DialogueStep::FirstChecksum || firstChecksum
                               ? took.count()
                               : std::max(Update.AnswerSeconds, took.count());
}
// The banner that started this update, for the release's check of the bootloader.
std::string lastBanner;

// The instrument asked for something the dialogue's order does not allow, or
// that the loader cannot answer: whatever it says afterwards, the update has
// failed.
void Abandon(const std::string& what)
{
    Log("\n" + what + ": update abandoned\n");
    ReportOutcome(UpdateOutcome::Failed, FailureCause::OutOfOrder);
}

// 1-based number of the block at `offset`.
std::string BlockAt(std::uint32_t offset) { return std::to_string(offset / BLOCK_SIZE + 1); }

// The block "LOAD DATA" released is still going out: the worker moves the
// block position only once the block's last write has returned.
bool StillStreaming()
{
    return Update.Step == DialogueStep::Block && Update.TransferActive.load() != 0 &&
           Image.CurrentBlock.load() == Update.StreamedBlock;
}

void OnStartOk(std::string& text)
{
    if (Update.Step != DialogueStep::StartOk) {
        // Answering it would announce the block count a second time, and the
        // image and the worker's position must not change under the worker.
        Log(text);
        text.clear();
        Abandon("START OK again after the block count was sent");
        return;
    }
    Update.UpdateState = UpdateState::Erasing;
    Update.Step = DialogueStep::FirstChecksum;
    MadeProgress();
    Answered();
    // The instrument is erasing its flash: abandoning now would leave it
    // without firmware. Stop is already dim since START went out.
    Update.EraseStarted = true;
    Log(text);
    Log("Erasing FLASH ...\n");
    if (const ImageResult loaded = LoadImage(Image.FileName); loaded != ImageResult::Ok) {
        // Nothing but the bytes sized at the banner may be sent: end the update
        // as a failure rather than announce blocks that will never come.
        if (loaded == ImageResult::Changed)
            Log("The image file " + Image.FileName +
                " changed since the instrument connected: update abandoned\n");
        else
            Log("Cannot read the image file " + Image.FileName + ": update abandoned\n");
        text.clear();
        ReportOutcome(UpdateOutcome::Failed, FailureCause::ImageUnreadable);
        return;
    }
    std::string count = Hex8(static_cast<std::uint32_t>(Image.BlockCount));
    SendReply(count.data(), static_cast<int>(count.size()));
    Update.DataHold = 1;
    text = "Number of blocks to transfer: " + std::to_string(Image.BlockCount) + "\n";

    std::shared_ptr<const ImageBytes> image = Image.ImageBuffer;
    Update.WorkerPool = std::make_unique<WorkerPool>(RequestWorkerStop);
    if (Update.WorkerPool->Schedule([image] { return TransferWorker(nullptr, image); }) < 0) {
        Log("Cannot start the transfer: update abandoned\n");
        ReportOutcome(UpdateOutcome::Failed, FailureCause::NotStarted);
    }
}

void OnLoadCrc()
{
    switch (Update.Step) {
    case DialogueStep::StartOk:
        Abandon("LOAD CRC before START OK");
        return;
    case DialogueStep::DataRequest:
        Abandon("LOAD CRC again for block " + BlockAt(Image.CurrentBlock.load()) +
                ", whose checksum was already sent");
        return;
    case DialogueStep::Block:
        if (StillStreaming()) {
            Abandon("LOAD CRC while block " + BlockAt(Update.StreamedBlock) + " was still being sent");
            return;
        }
        if (Image.CurrentBlock.load() != Update.StreamedBlock + BLOCK_SIZE) {
            // The worker gave the block up (a short write) and went back to
            // the start: no checksum it could give now is the next block's.
            Abandon("LOAD CRC after block " + BlockAt(Update.StreamedBlock) + " could not be sent whole");
            return;
        }
        break;
    case DialogueStep::FirstChecksum:
        break;
    }
    std::uint32_t sum = 0;
    if (!PendingBlockChecksum(&sum)) {
        // Every block already went out, or the worker gave up on one. A
        // block's checksum always has 0xFF in its top byte, so zeros can never
        // be accepted: the bootloader refuses instead of programming something
        // undefined, and the loader does not vouch for what follows.
        Log("Checksum asked with no block left to send: refused\n");
        const char* refusal = "00000000";
        SendReply(refusal, 8);
        Abandon("A checksum was refused");
        return;
    }
    const std::string reply = Hex8(sum);
    SendReply(reply.data(), static_cast<int>(reply.size()));
    Update.RepliedAt = std::chrono::steady_clock::now();
    Update.UpdateState = UpdateState::Programming;
    Update.Step = DialogueStep::DataRequest;
    MadeProgress();
    Update.BlockNumber += 1;
    Log(std::to_string(Update.BlockNumber) + " - ");
}

void OnLoadData()
{
    if (Update.Step != DialogueStep::DataRequest) {
        // No checksum went out for the block it asks for: the loader would
        // send bytes the instrument cannot check.
        if (StillStreaming())
            Abandon("LOAD DATA again while block " + BlockAt(Update.StreamedBlock) + " was being sent");
        else
            Abandon("LOAD DATA with no checksum asked for its block");
        return;
    }
    Update.Step = DialogueStep::Block;
    Update.StreamedBlock = Image.CurrentBlock.load();
    MadeProgress();
    Answered();
    Update.DataHold = 0;
    WakeWorker();
    Log(std::to_string(Update.BlockNumber) + " - ");
}

} // namespace

void ReportOutcome(UpdateOutcome outcome, FailureCause cause)
{
    if (Update.Outcome == UpdateOutcome::None)
        Update.OutcomeAt = std::chrono::steady_clock::now();
    if (outcome == UpdateOutcome::Failed && Update.Outcome != UpdateOutcome::Failed)
        Update.Cause = cause;
    // A failure, once reported, stays: nothing said afterwards makes it a
    // success. A success can still turn into a failure ("ERROR" after it).
    if (Update.Outcome != UpdateOutcome::Failed)
        Update.Outcome = outcome;
    Update.TransferActive = 0;
    WakeWorker();
    Update.UpdateState = UpdateState::Finished;
}

bool IsErrorText(std::string_view text) { return Contains(text, "ERROR"); }

void ActOnErrorFirst(const std::vector<std::string>& messages)
{
    if (Update.BootDetected == 0 || !Update.UpdateRunning || Update.Outcome == UpdateOutcome::Failed)
        return;
    for (const std::string& message : messages) {
        if (IsErrorText(message)) {
            // A "START OK" that came with it is not answered, but it was said:
            // the instrument may have begun erasing.
            if (Update.Step == DialogueStep::StartOk)
                for (const std::string& other : messages)
                    if (Contains(other, "START OK"))
                        Update.EraseStarted = true;
            ReportOutcome(UpdateOutcome::Failed, FailureCause::InstrumentError);
            return;
        }
    }
}

void RecognizeBootloaderText(int port, std::string& text)
{
    if (Update.BootDetected == 0) {
        if (!Contains(text, BANNER_KEYWORD) || ReleaseRefusedAtBanner())
            return;
        Update.BootDetected = 1;
        Update.BootPort = port;
        Observer().BootloaderFound(port, text);
        lastBanner = text;
        Log(text);
        text.clear();
        Update.BlockNumber = 0;
        BeginUpdate();
        return;
    }

    // With no update running (the image was missing at the banner) there is
    // nothing to answer; the text is only logged.
    if (!Update.UpdateRunning)
        return;
    // Once the outcome is known nothing more is answered or sent; only an
    // "ERROR" still counts, as it overrides a success.
    if (Update.Outcome != UpdateOutcome::None) {
        if (Contains(text, "ERROR"))
            ReportOutcome(UpdateOutcome::Failed);
        return;
    }
    if (Update.EraseStarted && port == Update.BootPort.load() && Contains(text, BANNER_KEYWORD)) {
        // The bootloader started over: whatever it had programmed is lost to it.
        Log(text);
        text = "\nThe bootloader started again during the update: update abandoned\n";
        ReportOutcome(UpdateOutcome::Failed, FailureCause::OutOfOrder);
        return;
    }

    if (Contains(text, "START OK"))
        OnStartOk(text);
    else if (Contains(text, "LOAD CRC"))
        OnLoadCrc();
    else if (Contains(text, "LOAD DATA"))
        OnLoadData();
    else if (Contains(text, "SUCCESSFUL UPDATE"))
        ReportOutcome(UpdateOutcome::Successful);
    else if (Contains(text, "ERROR"))
        ReportOutcome(UpdateOutcome::Failed);
}

void BeginUpdate()
{
    std::string why;
    if (ReadImageInfo(Image.FileName, &why) != ImageResult::Ok) {
        Log(why + "\n");
        Observer().ImageRefused(why);
        return;
    }
    // Before "START": the bytes sized must be those checked at Start, and the
    // bootloader the one the release is for.
    if (!CheckReleaseAtBanner(lastBanner))
        return;
    Update.UpdateRunning = true;
    Update.EraseStarted = false;
    Update.Outcome = UpdateOutcome::None;
    Update.Cause = FailureCause::None;
    Update.Step = DialogueStep::StartOk;
    Update.StreamedBlock = 0;
    EndScan();

    Delay(REPLY_PAUSE);
    ComWrt(Update.BootPort.load(), "START", 5);
    MadeProgress();
    Update.RepliedAt = Update.LastProgress;
    Update.AnswerSeconds = 0.0;
    Log("START : ");
    // From here on the end of the session would leave the instrument
    // half-written. Asked after START went out, so that START is not late.
    HoldSessionEnd(true);

    // The instrument was told to start and may begin erasing at any moment:
    // from here on the update runs to its outcome (or to a time limit), never
    // abandoned half-way from the window.
    Update.TransferActive = 1;
    Observer().UpdateStarted(ImageFactsNow());

    Update.ElapsedSeconds = 0;
    Update.LastPercent = 0;
    Update.TickCount = 0;
    Update.UpdateState = UpdateState::None;
    Update.ShownState = UpdateState::None;
    Update.BytesSent = 0;
}

void OnBootPortLost(int port)
{
    if (Update.BootDetected == 0 || port != Update.BootPort.load())
        return;
    if (Update.UpdateRunning && Update.Outcome == UpdateOutcome::Successful) {
        // The instrument said "SUCCESSFUL UPDATE" and then left: one that
        // restarts into its new firmware at once drops its line. The update
        // timer still judges the outcome by what went out.
        Log("\nCOM" + std::to_string(port) + " closed by the instrument after it reported its success\n");
        return;
    }
    // With the device gone no outcome will ever arrive, and a started update
    // cannot be stopped from the window: end it as a failure.
    Log("\nCOM" + std::to_string(port) + " lost: the instrument was disconnected\n");
    ReportOutcome(UpdateOutcome::Failed, FailureCause::LineLost);
}
