#include "update/dialogue.h"

#include "base/languages.h"
#include "image/image.h"
#include "update/transfer_worker.h"
#include "base/worker_pool.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "base/delay.h"
#include "update/pacing.h"
#include "update/update_end.h"
#include "update/serial.h"
#include "update/update_record.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

using namespace ui::main_panel;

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

void Log(const std::string& text) { ui::SetCtrlString(MainPanel, LOG, text); }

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

void OnStartOk(std::string& text)
{
    // A repeated "START OK" must not replace the image or the worker's position
    // under a running worker.
    if (Update.EraseStarted && Update.WorkerPool) {
        Log(text);
        Log("START OK repeated: ignored\n");
        text.clear();
        return;
    }
    Update.UpdateState = UpdateState::Erasing;
    // The instrument is erasing its flash: abandoning now would leave it
    // without firmware, so Stop goes dim at once rather than at the next
    // whole second.
    Update.EraseStarted = true;
    ui::SetCtrlDimmed(MainPanel, STOP, true);
    Log(text);
    Log("Erasing FLASH ...\n");
    if (const ImageResult loaded = LoadImage(IMAGE_FILE_NAME); loaded != ImageResult::Ok) {
        // Nothing but the bytes sized at the banner may be sent: end the update
        // as a failure rather than announce blocks that will never come.
        if (loaded == ImageResult::Changed)
            Log(std::string("The image file ") + IMAGE_FILE_NAME +
                " changed since the instrument connected: update abandoned\n");
        else
            Log(std::string("Cannot read the image file ") + IMAGE_FILE_NAME + ": update abandoned\n");
        text.clear();
        ReportOutcome(UpdateOutcome::Failed);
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
        ReportOutcome(UpdateOutcome::Failed);
    }
}

void OnLoadCrc()
{
    std::uint32_t sum = 0;
    std::string reply;
    if (PendingBlockChecksum(&sum)) {
        reply = Hex8(sum);
    } else {
        // No whole block lies at the current position (no image loaded yet, or
        // every block already sent). A block's checksum always has 0xFF in its
        // top byte, so zeros can never be accepted: the bootloader ends the
        // update with "ERROR" instead of programming something undefined.
        Log("Checksum asked with no block left to send: refused\n");
        reply = "00000000";
    }
    SendReply(reply.data(), static_cast<int>(reply.size()));
    Update.UpdateState = UpdateState::Programming;
    Update.BlockNumber += 1;
    Log(std::to_string(Update.BlockNumber) + " - ");
}

void OnLoadData()
{
    Update.DataHold = 0;
    WakeWorker();
    Log(std::to_string(Update.BlockNumber) + " - ");
}

} // namespace

void ReportOutcome(UpdateOutcome outcome)
{
    // A failure, once reported, stays: nothing said afterwards makes it a
    // success. A success can still turn into a failure ("ERROR" after it).
    if (Update.Outcome != UpdateOutcome::Failed)
        Update.Outcome = outcome;
    Update.TransferActive = 0;
    WakeWorker();
    Update.UpdateState = UpdateState::Finished;
}

void RecognizeBootloaderText(int port, std::string& text)
{
    if (Update.BootDetected == 0) {
        if (!Contains(text, BANNER_KEYWORD))
            return;
        Update.BootDetected = 1;
        Update.BootPort = port;
        ui::SetCtrlInt(MainPanel, LAMP_BOOT, 1);
        ui::SetCtrlLabel(MainPanel, LAMP_BOOT,
                         "Boot : On - COM" + std::to_string(port) + " " + Text(DetectedWord));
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
        ReportOutcome(UpdateOutcome::Failed);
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
    if (ReadImageInfo(IMAGE_FILE_NAME) != ImageResult::Ok)
        return;
    Update.UpdateRunning = true;
    Update.EraseStarted = false;
    Update.Outcome = UpdateOutcome::None;
    Update.LastHeard = std::chrono::steady_clock::now();
    Sortir(PromptPanel, ui::EVENT_CLOSE);

    Delay(REPLY_PAUSE);
    ComWrt(Update.BootPort.load(), "START", 5);
    Log("START : ");

    ui::SetCtrlDimmed(MainPanel, START, true);
    ui::SetActiveCtrl(MainPanel, STOP);
    Update.TransferActive = 1;
    ui::ResetTimers();
    ui::SetTimerEnabled(MainPanel, TIMER, true);
    ui::SetCtrlTextColor(MainPanel, ELAPSED, ui::COLOR_RED);
    ui::SetCtrlTextBold(MainPanel, ELAPSED, true);
    char label[48];
    std::snprintf(label, sizeof label, "/ %.1f Ko", Image.ImageSize / 1024.0);
    ui::SetCtrlLabel(MainPanel, KILOBYTES, label);
    ui::SetCtrlVisible(MainPanel, ACTIVITY, true);
    ui::SetCtrlInt(MainPanel, ACTIVITY, 0);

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
    // With the device gone no outcome will ever arrive, and a started update
    // cannot be stopped from the window: end it as a failure.
    Log("\nCOM" + std::to_string(port) + " lost: the instrument was disconnected\n");
    ReportOutcome(UpdateOutcome::Failed);
}
