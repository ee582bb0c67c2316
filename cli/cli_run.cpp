#include "cli/cli_run.h"

#include "base/languages.h"
#include "base/paths.h"
#include "base/settings.h"
#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/console_observer.h"
#include "cli/events.h"
#include "cli/exit_codes.h"
#include "cli/port_arguments.h"
#include "image/image.h"
#include "ui/panel.h"
#include "serial/port_identity.h"
#include "serial/port_map.h"
#include "serial/port_presence.h"
#include "serial/serial.h"
#include "report/update_report.h"
#include "update/loader_core.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The update's clock: once a second (the window ticks ten times a second for
// its activity digit, which the command line has not).
constexpr int TICKS_PER_SECOND = 1;
// With --repeat, how often the port is looked at while the last instrument
// is still connected (the port watch's own pace).
constexpr double UNPLUG_LOOK_SECONDS = 0.5;
// An update interrupted with its success settling ends at the next whole
// second after the settle.
const double INTERRUPTED_END_SECONDS = InterruptedUpdateEndSeconds(TICKS_PER_SECOND);
// How long an interrupted update's report may take to be written before the
// run ends without it (a disk that does not answer).
constexpr double REPORT_WAIT_SECONDS = 10.0;

ConsoleObserver* console = nullptr;
bool interruptNow = false;

// A quit request (Ctrl+C, SIGTERM, SIGHUP; on Windows the console's events),
// as the core's rule answers it: at once while no update runs; from "START"
// on the first is refused, as the window refuses Stop and a quit, and a
// second one quits anyway.
void OnCliQuitAnswer(QuitAnswer answer)
{
    if (answer != QuitAnswer::AtUpdateEnd) {
        interruptNow = true;
        return;
    }
    if (console)
        console->Note(CliText(InterruptRefused));
}

// An update that could not ask the session to wait, said once in the
// command line's own name, where its other notes go.
void OnSessionUnavailable(const std::string& why)
{
    if (console)
        console->Note(std::string(PROGRAM_NAME) + "-cli: " + CliText(SessionUnavailable, {why}));
}

bool Elapsed(Clock::time_point deadline) { return Clock::now() >= deadline; }

double SecondsUntil(Clock::time_point when)
{
    const double left = std::chrono::duration<double>(when - Clock::now()).count();
    return left > 0 ? left : 0;
}

// Runs the event loop until `done`, ticking the update's clock while an
// update runs; false when `deadline` passed first (never, for max()).
template <typename Done>
bool RunUntil(Done done, Clock::time_point deadline)
{
    const auto tick =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / TICKS_PER_SECOND));
    Clock::time_point nextTick = Clock::now() + tick;
    for (;;) {
        if (done())
            return true;
        if (Elapsed(deadline))
            return false;
        const Clock::time_point until = Status().updateRunning ? std::min(nextTick, deadline) : deadline;
        ui::ProcessEventsUntil([&] { return done() || Elapsed(until); },
                               until == Clock::time_point::max() ? 3600.0 : SecondsUntil(until));
        const bool updateRunning = Status().updateRunning;
        if (updateRunning && Elapsed(nextTick)) {
            TickCore();
            nextTick += tick;
            if (Elapsed(nextTick))
                nextTick = Clock::now() + tick; // late: no burst of ticks
        } else if (!updateRunning) {
            nextTick = Clock::now() + tick;
        }
    }
}

} // namespace

void SetCliLanguage(const CliOptions& options)
{
    if (!options.language.empty()) {
        LanguageIndex = LanguageOfCode(options.language);
        return;
    }
    int language = LanguageIndex, drivers = 0;
    if (ReadSavedSettings(&language, &drivers))
        LanguageIndex = (language >= 0 && language < LANGUAGE_COUNT) ? language : 0;
}

namespace {

// The image: the product's, or a file named on the command line, which is the
// user's, relative to where they are.
std::string ImageFileOf(const CliOptions& options)
{
    if (options.image.empty())
        return IMAGE_FILE_NAME;
    std::error_code ignored;
    const std::filesystem::path named = std::filesystem::absolute(options.image, ignored);
    return named.empty() ? options.image : named.string();
}

void UseReleaseOptions(const CliOptions& options)
{
    ReleaseOptions release;
    release.stationFile = options.station;
    release.trustedKeyFiles = options.trustedKeys;
    release.allowUnsigned = options.allowUnsigned;
    SetReleaseOptions(release);
}

// The release was refused: the run's end, with the reason's code.
int ReleaseRefusedEnd(ConsoleObserver& observer, int exitCode)
{
    observer.Ended("release_refused", exitCode, ReleaseReasonCode(observer.releaseRefused));
    return exitCode;
}

void LetGo()
{
    GiveUpScan();
    if (const CoreStatus status = Status(); status.bootPort != 0 && !status.updateRunning)
        StopUpdate();
}

} // namespace

int ListPorts(const CliOptions& options)
{
    LoadPortMap(BesideExecutable(PORT_MAP_FILE));
    std::vector<PresentPort> ports = ListPresentPorts();
    std::erase_if(ports, [](const PresentPort& p) { return IsSystemConsole(p.device); });
    if (options.json) {
        for (const PresentPort& p : ports) {
            nlohmann::json e = Event("port", "COM" + std::to_string(p.port));
            e["device"] = NameOf(p.device);
            auto orNull = [](const std::string& s) {
                return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s);
            };
            e["usb_vendor_id"] = orNull(p.identity.vendorId);
            e["usb_product_id"] = orNull(p.identity.productId);
            e["usb_serial"] = orNull(p.identity.serial);
            e["manufacturer"] = orNull(p.identity.manufacturer);
            e["product"] = orNull(p.identity.product);
            std::printf("%s\n", Line(e).c_str());
        }
        return CLI_EXIT_SUCCESS;
    }
    for (const PresentPort& p : ports) {
        std::string line = "COM" + std::to_string(p.port) + "\t" + p.device;
        if (p.identity.IsUsb()) {
            line += "\tUSB " + p.identity.vendorId + ":" + p.identity.productId;
            if (!p.identity.serial.empty())
                line += " serial " + p.identity.serial;
            if (!p.identity.product.empty())
                line += " (" + p.identity.product + ")";
        }
        std::printf("%s\n", line.c_str());
    }
    if (ports.empty())
        std::fprintf(stderr, "No serial port is present.\n");
    return CLI_EXIT_SUCCESS;
}

int RunInProcess(const CliOptions& options)
{
    PrepareConsole();
    if (ui::InitUserInterface(0, nullptr) < 0) {
        std::fprintf(stderr, "%s: cannot start the event loop\n", PROGRAM_NAME);
        return CLI_EXIT_USAGE;
    }
    const bool attended = IsTerminal(stdin) && IsTerminal(stdout) && !options.child;
    ConsoleObserver observer(stdout, options.json || options.child, IsTerminal(stdout), options.child);
    console = &observer;
    const std::string reportDir = options.noReport             ? ""
                                  : !options.reportDir.empty() ? options.reportDir
                                                               : DefaultReportDir();
    CoreSetup core;
    core.observer = &observer;
    core.reportDir = reportDir;
    core.ticksPerSecond = TICKS_PER_SECOND;
    core.holdSession = true;
    core.sessionUnavailable = OnSessionUnavailable;
    SetUpCore(core);
    UseReleaseOptions(options);

    // The image is checked before any port is opened: a wrong file ends the
    // run before the instrument is asked for anything.
    // A file named on the command line is the user's, relative to where they are.
    if (std::string why; !UseImageFile(ImageFileOf(options), &why)) {
        observer.Ended("image_refused", CLI_EXIT_IMAGE, Utf8Of(why));
        return CLI_EXIT_IMAGE;
    }

    std::vector<int> ports;
    if (std::string error; !PortNumbersOf(options.ports, ports, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return CLI_EXIT_USAGE;
    }
    if (ports.empty())
        ports = EveryPort();
    ListenForQuitRequests(OnCliQuitAnswer);

    const double wait = options.waitSeconds >= 0 ? options.waitSeconds
                        : attended               ? -1
                                                 : UNATTENDED_WAIT_SECONDS;
    int exitCode = CLI_EXIT_SUCCESS;
    int updated = 0, failed = 0;
    for (;;) {
        interruptNow = false;
        if (!StartScan(ports)) {
            // The release was refused (or its image could not be read) before any port was opened.
            if (observer.releaseRefused != ReleaseReason::None)
                ReleaseRefusedEnd(observer, CLI_EXIT_IMAGE);
            else
                observer.Ended("image_refused", CLI_EXIT_IMAGE, "The image was refused.");
            exitCode = WorseExitCode(exitCode, CLI_EXIT_IMAGE);
            break;
        }
        const Clock::time_point bannerBy =
            wait < 0 ? Clock::time_point::max()
                     : Clock::now() +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
        // The banner, or the end of the wait.
        const bool found = RunUntil([&] { return interruptNow || observer.bootloaderFound; }, bannerBy);
        if (interruptNow) {
            LetGo();
            observer.Ended("interrupted", CLI_EXIT_INTERRUPTED, CliText(Interrupted),
                           CliTextInEnglish(Interrupted));
            exitCode = WorseExitCode(exitCode, CLI_EXIT_INTERRUPTED);
            break;
        }
        if (!found) {
            LetGo();
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.0f", wait);
            observer.Ended("no_bootloader", CLI_EXIT_NO_BOOTLOADER, CliText(NoBootloaderWithin, {seconds}),
                           CliTextInEnglish(NoBootloaderWithin, {seconds}));
            exitCode = WorseExitCode(exitCode, CLI_EXIT_NO_BOOTLOADER);
            if (!options.repeat)
                break;
            continue;
        }
        // The update, to its verdict.
        RunUntil(
            [&] {
                return interruptNow || observer.ended || observer.imageRefused ||
                       observer.releaseRefused != ReleaseReason::None;
            },
            Clock::time_point::max());
        if (observer.releaseRefused != ReleaseReason::None) {
            // At the banner: nothing was written, the port is let go already.
            // The run ends even with --repeat: the same instrument would
            // announce itself again and be refused again.
            LetGo();
            WaitForReport();
            exitCode = WorseExitCode(exitCode, ReleaseRefusedEnd(observer, CLI_EXIT_UNTOUCHED));
            break;
        }
        if (observer.imageRefused) {
            LetGo();
            observer.Ended("image_refused", CLI_EXIT_IMAGE, CliText(ImageRefusedAtBanner),
                           CliTextInEnglish(ImageRefusedAtBanner));
            exitCode = WorseExitCode(exitCode, CLI_EXIT_IMAGE);
            break;
        }
        if (!observer.ended && InterruptRunningUpdate()) {
            // Asked twice to quit during the update: it ends at once, as any
            // other does, with its report; a success the instrument already
            // reported is judged as it settles.
            RunUntil([&] { return observer.ended; },
                     Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(INTERRUPTED_END_SECONDS)));
        }
        if (!observer.ended) {
            // Asked twice to quit during the update and it could not be ended:
            // nothing more is sent.
            FinishWorker();
            observer.Ended("interrupted", CLI_EXIT_INTERRUPTED, CliText(InterruptedDuringUpdate),
                           CliTextInEnglish(InterruptedDuringUpdate));
            exitCode = WorseExitCode(exitCode, CLI_EXIT_INTERRUPTED);
            break;
        }
        const UpdateVerdict verdict = *observer.verdict;
        const int code = ExitCodeFor(verdict);
        observer.Outcome(verdict, code, WaitForReport(interruptNow ? REPORT_WAIT_SECONDS : -1));
        exitCode = WorseExitCode(exitCode, code);
        verdict.success() ? ++updated : ++failed;
        if (!options.repeat || interruptNow)
            break;
        // The next instrument: once this one's port has gone or been made
        // anew (its cable pulled, the next one plugged in).
        observer.Note(CliText(NextInstrument, {std::to_string(updated), std::to_string(failed)}));
        const std::string device = PortDevicePath(ports.front());
        // The next one is a new arrival, even when it comes within one look.
        const std::string arrival = observer.bootArrival;
        while (!interruptNow && !arrival.empty() && LookAtPort(device).arrival == arrival)
            RunUntil([&] { return interruptNow; },
                     Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(UNPLUG_LOOK_SECONDS)));
        if (interruptNow) {
            observer.Ended("interrupted", CLI_EXIT_INTERRUPTED, CliText(Interrupted),
                           CliTextInEnglish(Interrupted));
            exitCode = WorseExitCode(exitCode, CLI_EXIT_INTERRUPTED);
            break;
        }
    }
    StopListeningForQuitRequests();
    WaitForReport(interruptNow ? REPORT_WAIT_SECONDS : -1);
    console = nullptr;
    return exitCode;
}

int CheckOnly(const CliOptions& options)
{
    PrepareConsole();
    SetCliLanguage(options);
    ConsoleObserver observer(stdout, options.json, false);
    CoreSetup core;
    core.observer = &observer;
    core.reportDir = ""; // no report: nothing reaches an instrument
    core.ticksPerSecond = TICKS_PER_SECOND;
    core.holdSession = false;
    SetUpCore(core);
    UseReleaseOptions(options);
    LoadPortMap(BesideExecutable(PORT_MAP_FILE));
    std::vector<int> ports;
    if (std::string error; !PortNumbersOf(options.ports, ports, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return CLI_EXIT_USAGE;
    }
    if (ports.empty())
        ports = EveryPort();

    std::string why;
    const bool readable = UseImageFile(ImageFileOf(options), &why);
    const bool accepted = readable && CheckRelease();
    const ReleaseCheck& release = LastReleaseCheck();
    nlohmann::json scanned = nlohmann::json::array();
    std::string portLines;
    for (int port : ports) {
        const std::string device = PortDevicePath(port);
        if (device.empty())
            continue; // no device under that number: the scan would pass it by
        scanned.push_back({{"port", "COM" + std::to_string(port)}, {"device", device}});
        portLines += "COM" + std::to_string(port) + "\t" + device + "\n";
    }
    const char* reason = !readable ? "image-unreadable" : ReleaseReasonCode(release.reason);
    if (options.json) {
        nlohmann::json e = Event("check", "");
        e["accepted"] = accepted;
        e["image"] = Utf8Of(CheckedImagePath());
        e["reason"] = accepted ? nlohmann::json(nullptr) : nlohmann::json(reason);
        e["text"] = Utf8Of(readable ? release.why : why);
        e["trust"] = accepted ? nlohmann::json(ReleaseTrustName(release.trust)) : nlohmann::json(nullptr);
        const bool isSigned = accepted && release.trust == ReleaseTrust::Signed;
        e["key_id"] = isSigned ? nlohmann::json(release.keyId) : nlohmann::json(nullptr);
        e["trusted_comment"] = isSigned ? nlohmann::json(release.trustedComment) : nlohmann::json(nullptr);
        e["version"] = isSigned ? nlohmann::json(release.facts.version) : nlohmann::json(nullptr);
        e["ports"] = scanned;
        e["exit_code"] = accepted ? CLI_EXIT_SUCCESS : CLI_EXIT_IMAGE;
        std::printf("%s\n", e.dump().c_str());
    } else {
        if (!readable)
            std::printf("%s\n", Utf8Of(why).c_str());
        std::printf(
            "Release %s%s%s\nPorts the scan would open:\n%s",
            accepted ? "accepted: " : "refused: ", accepted ? ReleaseTrustName(release.trust) : reason,
            accepted && release.trust == ReleaseTrust::Signed ? (", key " + release.keyId).c_str() : "",
            portLines.empty() ? "(none present)\n" : portLines.c_str());
    }
    std::fflush(stdout);
    return accepted ? CLI_EXIT_SUCCESS : CLI_EXIT_IMAGE;
}
