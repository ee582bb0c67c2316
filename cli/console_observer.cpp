/*
 * Turns the calls made during a scan and an update into output, either JSON events or text with a
 * progress line. ScanStarted wipes what the last update left, BootloaderFound sets the port that
 * later output names, UpdateStarted, StateChanged and Tick feed the figures, and Finished stores
 * the verdict that Idle needs before it sets `ended`. The public callbacks that touch this shared
 * state take lock_ themselves; Emit, ClearStatus, DrawStatus and PortName expect it held, since
 * the mutex is not recursive.
 */
#include "cli/console_observer.h"

#include "base/languages.h"
#include "cli/cli_texts.h"
#include "cli/events.h"
#include "cli/visible_text.h"
#include "image/image.h"
#include "serial/port_map.h"
#include "serial/port_presence.h"
#include "serial/serial.h"

#include <cstdio>

namespace {

// The figures of a "block" or "progress" event.
void AddFigures(nlohmann::json& e, const UpdateClock& clock, std::uint32_t imageBytes)
{
    e["bytes_sent"] = clock.bytesSent;
    e["bytes"] = imageBytes;
    e["elapsed_s"] = clock.elapsedSeconds;
    // Adding a half before the cast rounds to the nearest second: 12.6 becomes 13, 12.4 becomes
    // 12.
    e["remaining_s"] = static_cast<int>(clock.remaining.seconds + 0.5);
    e["remaining_at_least"] = clock.remaining.atLeast;
}

// Minutes and seconds, with no hours: 125 gives "02:05", and 6000 gives "100:00", as the two
// digits are a minimum width.
std::string Clock(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The product's log text for a person: line ends as the terminal wants them.
std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// After a failure, what the instrument is left in and what to do next: the
// product's words, but for an instrument left as it was, where the window's
// "press Start" would name a button the command line has not.
std::string StateLine(const UpdateVerdict& v)
{
    if (!v.success() && v.stage == UpdateStage::Untouched)
        return CliText(UntouchedState) + "\n"; // ended as the product's lines are
    return Utf8Of(InstrumentStateLine(v));
}

// A port as the user named it: a device given by its path by that path (its
// number is only this process's, and every child process of several gives
// the same one), any other by its COM number.
std::string PortLabel(int port)
{
    return PortDevicePathPinned(port) ? NameOf(PortDevicePath(port)) : "COM" + std::to_string(port);
}

} // namespace

// JSON wins over the terminal: with `json` set terminal_ is false, DrawStatus returns at once, and
// no redraw sequence gets between the events.
ConsoleObserver::ConsoleObserver(std::FILE* out, bool json, bool terminal, bool everySecond)
    : out_(out), json_(json), terminal_(terminal && !json), everySecond_(everySecond)
{}

// Empty until BootloaderFound sets the port, and again after ScanStarted puts it back to 0.
std::string ConsoleObserver::PortName() const { return port_ > 0 ? PortLabel(port_) : ""; }

void ConsoleObserver::ClearStatus()
{
    if (statusShown_) {
        std::fputs("\r\033[K", out_);
        // Out before whatever follows: a note goes to stderr, which is not
        // buffered, and would land at the end of the progress line.
        std::fflush(out_);
    }
    statusShown_ = false;
}

// Writes from wherever the cursor stands and does not go back to the line's start, so a line
// already shown must be cleared first.
void ConsoleObserver::DrawStatus()
{
    if (!terminal_)
        return;
    std::string line = PortName().empty() ? std::string("----") : Visible(PortName());
    // Widened to 64 bits before the product, which would overflow 32 bits above about 42.9 million
    // bytes sent. Before an update the image size is 0, and the test avoids dividing by it.
    const int percent =
        imageBytes_ ? static_cast<int>(static_cast<std::uint64_t>(bytesSent_) * 100 / imageBytes_) : 0;
    constexpr int WIDTH = 20;
    // The two parts add up to WIDTH: at 37 %, 37 * 20 / 100 gives 7 '#', and 13 '-' follow.
    line += "  [" + std::string(static_cast<std::size_t>(percent * WIDTH / 100), '#') +
            std::string(static_cast<std::size_t>(WIDTH - percent * WIDTH / 100), '-') + "] ";
    char figures[160];
    std::snprintf(figures, sizeof figures, "%3d %%  %s %d/%d  %s  %s %s  %s", percent,
                  CliText(BlockWord).c_str(), static_cast<int>(bytesSent_ / BLOCK_SIZE), blocks_,
                  Clock(elapsed_).c_str(), CliText(RemainingWord).c_str(),
                  // No figure before the update's first whole second.
                  elapsed_ > 0 ? FormatRemaining(remaining_.seconds, remaining_.atLeast).c_str() : "--:--",
                  state_.c_str());
    line += figures;
    std::fputs(line.c_str(), out_);
    // The line has no line end, so a buffered stream could hold it back until later output.
    std::fflush(out_);
    statusShown_ = true;
}

// Puts one whole line above the progress line: clears that, writes, and draws it again while an
// update runs. A JSON event is written just as it was built; only a person's text goes through
// Visible.
void ConsoleObserver::Emit(const std::string& line)
{
    ClearStatus();
    std::fputs(json_ ? line.c_str() : Visible(line).c_str(), out_);
    std::fputc('\n', out_);
    if (updateRunning)
        DrawStatus();
    std::fflush(out_);
}

void ConsoleObserver::Log(const std::string& text)
{
    if (text.empty())
        return; // a message the dialogue took in whole (the banner is its own event)
    std::lock_guard<std::mutex> hold(lock_);
    // Each piece is its own event as it came, not joined into lines and with its carriage returns
    // kept.
    if (json_) {
        nlohmann::json e = Event("log", PortName());
        e["text"] = Utf8Of(text);
        Emit(Line(e));
        return;
    }
    partial_ += WithoutCarriageReturns(Utf8Of(text));
    // Prints the complete lines and keeps the rest for the next piece: "Era" then "sing\r\nOK"
    // prints "Erasing" and leaves "OK" waiting. Blank lines are dropped.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        const std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        if (!line.empty())
            Emit(line);
    }
}

// Must not take lock_ here: Log takes it, and a second lock by the same thread would hang or
// worse.
void ConsoleObserver::Received(int /*port*/, const std::string& text) { Log(text); }

void ConsoleObserver::ScanStarted()
{
    // statusShown_ is left alone: it tells what is on the screen, not what belongs to the last
    // update.
    std::lock_guard<std::mutex> hold(lock_);
    bootloaderFound = imageRefused = updateRunning = ended = false;
    releaseRefused = ReleaseReason::None;
    bootArrival.clear();
    verdict.reset();
    port_ = 0;
    state_ = "waiting";
    blocks_ = 0;
    imageBytes_ = bytesSent_ = 0;
    elapsed_ = 0;
    remaining_ = {};
    reportedBlocks_ = 0;
    eraseTold_ = false;
    partial_.clear();
}

bool ConsoleObserver::WaitingForInstrument(const std::vector<int>& openPorts)
{
    std::lock_guard<std::mutex> hold(lock_);
    nlohmann::json ports = nlohmann::json::array();
    std::string names;
    for (int port : openPorts) {
        const std::string label = PortLabel(port), device = NameOf(PortDevicePath(port));
        ports.push_back({{"port", label}, {"device", device}});
        // The device is added in brackets only where it says more than the label; a port named by
        // its path would otherwise appear twice.
        names +=
            (names.empty() ? "" : ", ") + label + (label == device ? std::string() : " (" + device + ")");
    }
    if (json_) {
        nlohmann::json e = Event("waiting", PortName());
        e["ports"] = ports;
        Emit(Line(e));
    } else {
        Emit(CliText(WaitingOn, {names.empty() ? CliText(NoPortYet) : names}));
        Emit(WithoutCarriageReturns(Utf8Of(Text(ConnectInstructions))));
    }
    return true;
}

void ConsoleObserver::ScanEnded() {}

void ConsoleObserver::BootloaderFound(int port, const std::string& banner)
{
    std::lock_guard<std::mutex> hold(lock_);
    bootloaderFound = true;
    bootArrival = LookAtPort(PortDevicePath(port)).arrival;
    // Set before the event is built, as PortName reads it.
    port_ = port;
    if (json_) {
        nlohmann::json e = Event("bootloader", PortName());
        e["device"] = NameOf(PortDevicePath(port));
        e["banner"] = Utf8Of(banner);
        Emit(Line(e));
    }
}

void ConsoleObserver::ImageRefused(const std::string& /*why: logged*/)
{
    std::lock_guard<std::mutex> hold(lock_);
    imageRefused = true;
}

void ConsoleObserver::ReleaseRefused(ReleaseReason reason, const std::string& /*why: logged*/,
                                     bool /*atBanner*/)
{
    std::lock_guard<std::mutex> hold(lock_);
    releaseRefused = reason;
}

void ConsoleObserver::UpdateStarted(const ImageFacts& image)
{
    std::lock_guard<std::mutex> hold(lock_);
    updateRunning = true;
    imageBytes_ = image.imageBytes;
    blocks_ = image.blockCount;
    state_ = "starting";
    if (json_) {
        nlohmann::json e = Event("start", PortName());
        e["image"] = NameOf(image.path);
        // The file's size, whereas "bytes" in the later figures is the image's size.
        e["bytes"] = image.fileBytes;
        e["blocks"] = blocks_;
        Emit(Line(e));
    } else {
        DrawStatus();
    }
}

void ConsoleObserver::StateChanged(UpdateState state)
{
    std::lock_guard<std::mutex> hold(lock_);
    state_ = state == UpdateState::Erasing ? "erasing" : "programming";
    // The clock shows each state at its whole second: an erase shorter than
    // that is only seen as programming, yet it happened first.
    if (json_ && !eraseTold_) {
        // eraseTold_ is shared with Tick, so whichever comes first sends the one "erase" event of
        // this update.
        Emit(Line(Event("erase", PortName())));
        eraseTold_ = true;
    }
}

void ConsoleObserver::Tick(const UpdateClock& clock)
{
    if (!clock.secondTick)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    elapsed_ = clock.elapsedSeconds;
    bytesSent_ = clock.bytesSent;
    remaining_ = clock.remaining;
    const int done = static_cast<int>(clock.bytesSent / BLOCK_SIZE);
    if (json_) {
        // Blocks were sent and no state change came first: the erase is told now, so a reader gets
        // it before the first block.
        if (done > 0 && !eraseTold_) {
            Emit(Line(Event("erase", PortName())));
            eraseTold_ = true;
        }
        // Catches up on the blocks completed since the last tick: with 2 reported and 5 done, it
        // sends 3, 4 and 5, all with this tick's figures.
        for (; reportedBlocks_ < done; ++reportedBlocks_) {
            nlohmann::json e = Event("block", PortName());
            e["block"] = reportedBlocks_ + 1;
            e["blocks"] = blocks_;
            AddFigures(e, clock, imageBytes_);
            Emit(Line(e));
        }
        if (everySecond_) {
            nlohmann::json e = Event("progress", PortName());
            e["state"] = state_;
            e["blocks_sent"] = done;
            e["blocks"] = blocks_;
            AddFigures(e, clock, imageBytes_);
            Emit(Line(e));
        }
        return;
    }
    ClearStatus();
    DrawStatus();
}

void ConsoleObserver::Progress(std::uint32_t /*bytesSent*/, std::uint32_t /*percent*/, bool /*final*/)
{
    // Shown at the next second's tick, from the user-interface thread.
}

void ConsoleObserver::Finished(const UpdateVerdict& v, std::uint32_t bytesSent)
{
    std::lock_guard<std::mutex> hold(lock_);
    verdict = v;
    bytesSent_ = bytesSent;
    state_ = v.success() ? "success" : "failed";
    // Cleared so that a line emitted later does not bring the progress line back.
    updateRunning = false;
    ClearStatus();
    if (terminal_) {
        DrawStatus();
        std::fputc('\n', out_);
        // The final progress line now has its line end and stays on the screen; left true, the
        // next ClearStatus would act on the empty line under it.
        statusShown_ = false;
    }
}

void ConsoleObserver::Idle()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Being idle without a verdict, as after a scan that led to no update, does not count as an
    // ended update.
    if (verdict)
        ended = true;
}

void ConsoleObserver::Note(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (json_) {
        nlohmann::json e = Event("note", PortName());
        e["text"] = text;
        Emit(Line(e));
        return;
    }
    // stderr and stdout share the screen, so the progress line is removed before the note and
    // drawn again after it.
    ClearStatus();
    std::fprintf(stderr, "%s\n", Visible(text).c_str());
    if (updateRunning)
        DrawStatus();
}

void ConsoleObserver::Outcome(const UpdateVerdict& v, int exitCode, const std::string& report)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (json_) {
        nlohmann::json e = Event("outcome", PortName());
        e["device"] = NameOf(PortDevicePath(port_));
        e["success"] = v.success();
        e["stage"] = UpdateStageName(v.stage);
        e["reason"] = FailureCauseText(v.cause);
        e["blocks_sent"] = v.block;
        e["blocks"] = v.blocks;
        e["erase_started"] = v.eraseStarted;
        e["state"] = StateLine(v);
        e["elapsed_s"] = elapsed_;
        e["exit_code"] = exitCode;
        // Without a report the field is still there, as null, so a reader can rely on the key.
        e["report"] = report.empty() ? nlohmann::json(nullptr) : nlohmann::json(NameOf(report));
        Emit(Line(e));
        return;
    }
    // Gives for example "COM3: updated, 64/64 blocks, 01:05"; after a failure the stage's name
    // follows the word in brackets. The time is that of the last whole-second tick.
    std::string line =
        PortName() + ": " +
        (v.success() ? CliText(UpdatedWord) : CliText(FailedWord) + " (" + UpdateStageName(v.stage) + ")") +
        ", " + std::to_string(v.block) + "/" + std::to_string(v.blocks) + " " + CliText(BlocksWord) + ", " +
        Clock(elapsed_);
    if (!report.empty())
        line += ", " + CliText(ReportWord) + " " + NameOf(report);
    Emit(line);
}

void ConsoleObserver::Ended(const char* why, int exitCode, const std::string& text, const std::string& reason)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (json_) {
        // The same event name as in Outcome, so a reader waits for one kind of ending; `why` takes
        // the place of the stage, and the block figures are left out.
        nlohmann::json e = Event("outcome", PortName());
        e["success"] = false;
        e["stage"] = why;
        e["reason"] = reason.empty() ? text : reason;
        e["exit_code"] = exitCode;
        e["report"] = nullptr;
        Emit(Line(e));
        return;
    }
    ClearStatus();
    std::fprintf(stderr, "%s\n", Visible(text).c_str());
}
