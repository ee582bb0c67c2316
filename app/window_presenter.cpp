#include "app/window_presenter.h"

#include "app/controls.h"
#include "base/languages.h"
#include "base/paths.h"
#include "ui/panel.h"
#include "update/time_remaining.h"

#include <cstdio>
#include <string>

namespace mp = ui::main_panel;

namespace {

// The time remaining when there is none to show: before an update's first
// second, and after one that failed.
constexpr const char* NO_TIME_REMAINING = "--:--";

// The connection prompt comes down (when it is up).
void TakePromptDown()
{
    if (PromptPanel == 0)
        return;
    ui::RemovePopup();
    ui::DiscardPanel(PromptPanel);
    PromptPanel = 0;
}

class MainPanelPresenter final : public UpdateObserver {
public:
    void Log(const std::string& text) override { ui::SetCtrlString(MainPanel, mp::LOG, text); }

    void Received(int /*port*/, const std::string& text) override
    {
        ui::SetCtrlString(MainPanel, mp::LOG, text);
        ui::ProcessDrawEvents();
    }

    void ScanStarted() override
    {
        ui::SetWaitCursor(true);
        ui::SetCtrlFillColor(MainPanel, mp::GAUGE, ui::COLOR_RED);
        ui::SetCtrlInt(MainPanel, mp::LAMP_ERASE, 0);
        ui::SetCtrlInt(MainPanel, mp::LAMP_PROGRAM, 0);
        ui::SetCtrlReal(MainPanel, mp::KILOBYTES, 0.0);
        ui::SetCtrlLabel(MainPanel, mp::KILOBYTES, "Ko");
        ui::SetCtrlInt(MainPanel, mp::GAUGE, 0);
        ui::SetCtrlLabel(MainPanel, mp::GAUGE, "0 %");
        ui::SetCtrlString(MainPanel, mp::ELAPSED, "00:00");
        ui::SetCtrlString(MainPanel, mp::REMAINING, NO_TIME_REMAINING);
        ui::ResetTextBox(MainPanel, mp::LOG, "");
    }

    bool WaitingForInstrument(const std::vector<int>& /*openPorts*/) override
    {
        const int prompt = ui::LoadPanel(0, UirPath(), ui::PANEL_PROMPT);
        if (prompt > 0) {
            PromptPanel = prompt;
            ui::SetCtrlString(PromptPanel, ui::prompt_panel::INSTRUCTIONS, Text(ConnectInstructions));
            ui::InstallPopup(PromptPanel);
        }
        ui::SetWaitCursor(false);
        return prompt > 0;
    }

    void ScanEnded() override { TakePromptDown(); }

    void BootloaderFound(int port, const std::string& /*banner*/) override
    {
        ui::SetCtrlInt(MainPanel, mp::LAMP_BOOT, 1);
        ui::SetCtrlLabel(MainPanel, mp::LAMP_BOOT,
                         "Boot : On - COM" + std::to_string(port) + " " + Text(DetectedWord));
    }

    void ImageRefused(const std::string& /*why: logged*/) override
    {
        ui::SetWaitCursor(false); // refused at Start (under a keyed policy), the scan never began
        ui::MessagePopup(Text(ErrorTitle), Text(FileNotFound));
    }

    void ReleaseRefused(ReleaseReason reason, const std::string& /*why: logged*/, bool /*atBanner*/) override
    {
        ui::SetWaitCursor(false);
        ui::MessagePopup(Text(ErrorTitle), ReleaseRefusalText(reason));
    }

    void UpdateStarted(const ImageFacts& image) override
    {
        ui::SetCtrlDimmed(MainPanel, mp::START, true);
        ui::SetActiveCtrl(MainPanel, mp::STOP);
        // From here on the update runs to its outcome, never abandoned
        // half-way from the window.
        ui::SetCtrlDimmed(MainPanel, mp::STOP, true);
        ui::ResetTimers();
        ui::SetTimerEnabled(MainPanel, mp::TIMER, true);
        ui::SetCtrlTextColor(MainPanel, mp::ELAPSED, ui::COLOR_RED);
        ui::SetCtrlTextBold(MainPanel, mp::ELAPSED, true);
        char label[48];
        std::snprintf(label, sizeof label, "/ %.1f Ko", image.imageBytes / 1024.0);
        ui::SetCtrlLabel(MainPanel, mp::KILOBYTES, label);
        ui::SetCtrlVisible(MainPanel, mp::ACTIVITY, true);
        ui::SetCtrlInt(MainPanel, mp::ACTIVITY, 0);
    }

    void StateChanged(UpdateState state) override
    {
        if (state == UpdateState::Erasing) {
            ui::SetCtrlInt(MainPanel, mp::LAMP_ERASE, 1);
            ui::SetCtrlDimmed(MainPanel, mp::STOP, true);
        } else if (state == UpdateState::Programming) {
            ui::SetCtrlInt(MainPanel, mp::LAMP_ERASE, 0);
            ui::SetCtrlInt(MainPanel, mp::LAMP_PROGRAM, 1);
        }
    }

    void Tick(const UpdateClock& clock) override
    {
        ui::SetCtrlInt(MainPanel, mp::ACTIVITY, clock.tickCount % 10);
        if (!clock.secondTick)
            return;
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%02d:%02d", clock.elapsedSeconds / 60,
                      clock.elapsedSeconds % 60);
        ui::SetCtrlString(MainPanel, mp::ELAPSED, elapsed);
        ui::SetCtrlString(MainPanel, mp::REMAINING,
                          FormatRemaining(clock.remaining.seconds, clock.remaining.atLeast));
        ui::SetCtrlReal(MainPanel, mp::KILOBYTES, clock.bytesSent / 1024.0);
    }

    // The worker's thread: setters only, queued by the panel layer.
    void Progress(std::uint32_t bytesSent, std::uint32_t percent, bool final) override
    {
        if (final) {
            ui::SetCtrlReal(MainPanel, mp::KILOBYTES, bytesSent / 1024.0);
            return;
        }
        ui::SetCtrlInt(MainPanel, mp::GAUGE, static_cast<int>(percent));
        ui::SetCtrlLabel(MainPanel, mp::GAUGE, std::to_string(percent) + " %");
    }

    void Finished(const UpdateVerdict& verdict,
                  std::uint32_t /*bytesSent: the worker's Progress showed them*/) override
    {
        if (verdict.success()) {
            ui::SetCtrlInt(MainPanel, mp::GAUGE, 100);
            ui::SetCtrlLabel(MainPanel, mp::GAUGE, "100 %");
            ui::SetCtrlFillColor(MainPanel, mp::GAUGE, ui::COLOR_GREEN);
            ui::SetCtrlString(MainPanel, mp::REMAINING, "00:00");
        } else {
            ui::SetCtrlString(MainPanel, mp::REMAINING, NO_TIME_REMAINING);
            // Interrupted by a second quit signal: the loader is quitting, the
            // log says what the instrument is left in, and no box holds it.
            if (verdict.stage != UpdateStage::Interrupted)
                ui::MessagePopup(Text(ErrorTitle), Text(TransferError));
        }
        ui::SetTimerEnabled(MainPanel, mp::TIMER, false);
        ui::SetCtrlInt(MainPanel, mp::LAMP_PROGRAM, 0);
    }

    void Idle() override
    {
        ui::SetTimerEnabled(MainPanel, mp::TIMER, false);
        ui::SetCtrlTextColor(MainPanel, mp::ELAPSED, ui::COLOR_BLACK);
        ui::SetCtrlTextBold(MainPanel, mp::ELAPSED, false);
        ui::SetCtrlVisible(MainPanel, mp::ACTIVITY, false);
        ui::SetCtrlInt(MainPanel, mp::LAMP_BOOT, 0);
        ui::SetCtrlLabel(MainPanel, mp::LAMP_BOOT, "Boot : Off");
        ui::SetCtrlDimmed(MainPanel, mp::STOP, false);
        ui::SetCtrlDimmed(MainPanel, mp::START, false);
        ui::SetActiveCtrl(MainPanel, mp::START);
        if (TakeQuitAtUpdateEnd())
            Sortir(MainPanel, ui::EVENT_CLOSE); // the boot port is let go now, so this quits
    }
};

} // namespace

UpdateObserver& WindowPresenter()
{
    static MainPanelPresenter presenter; // for the whole run, like the window
    return presenter;
}

void InstallWindowPresenter(const std::string& reportDir)
{
    CoreSetup core = CoreSetupNow();
    core.observer = &WindowPresenter();
    core.reportDir = reportDir;
    SetUpCore(core);
}

void OnWindowQuitAnswer(QuitAnswer answer)
{
    switch (answer) {
    case QuitAnswer::Now:
        Sortir(MainPanel, ui::EVENT_CLOSE);
        break;
    case QuitAnswer::AtUpdateEnd:
        ui::SetCtrlString(MainPanel, ui::main_panel::LOG, QUIT_DEFERRED_LOG_LINE);
        break;
    case QuitAnswer::Anyway:
        // Asked twice: the person (or the system shutting down) will not wait.
        // The update ends at once with its report, and its end quits; should it
        // be past ending (its outcome being shown), the loop is left directly.
        if (!InterruptRunningUpdate())
            ui::QuitUserInterface(0);
        break;
    }
}

int Sortir(int panel, int event)
{
    if (event != ui::EVENT_CLOSE)
        return 0;
    if (PromptPanel != 0 && panel == PromptPanel) {
        GiveUpScan(); // no port is opened after this
        TakePromptDown();
    } else if (panel == MainPanel) {
        // A connected bootloader must be let go (Stop) before the loader can close.
        if (Status().bootPort == 0)
            ui::QuitUserInterface(0);
    }
    return 0;
}

void TimerTick(int /*panel*/, int /*control*/) { TickCore(); }

int Transfert(int panel, int control, int event)
{
    if (event == ui::EVENT_COMMIT) {
        switch (control) {
        case mp::START:
            StartScan(EveryPort());
            break;
        case mp::QUIT:
            Sortir(panel, ui::EVENT_CLOSE);
            break;
        case mp::STOP:
            StopUpdate();
            break;
        default:
            break;
        }
    } else if (event == ui::EVENT_TIMER_TICK) {
        TimerTick(panel, control);
    }
    return 0;
}
