// Internal to the Qt backend: the renderer of the panel model on Qt 6 Widgets.
//
// The toolkit's start, its event loop and the wake-up are in ui_thread_qt.cpp
// (with the descriptor watches of ui/panel.h); panels, controls, popups and
// message boxes in panel_qt.cpp; the two widgets of our own in widgets_qt.cpp.
#pragma once

#include "ui/renderer.h"

namespace ui::detail {

class QtRenderer final : public Renderer {
public:
    // ui_thread_qt.cpp
    int Start(int argc, char** argv) override;
    int RunLoop() override;
    void ExitLoop(int code) override;
    bool ProcessEvents(const std::function<bool()>& check, double seconds) override;
    void PostWakeUp() override;

    // panel_qt.cpp
    void CreatePanel(int panel, int parent, const uir::PanelDef& def) override;
    void CreateControl(int panel, const ControlRecord& control) override;
    void DestroyPanel(int panel) override;
    void ShowPanel(int panel) override;
    void ShowTitle(int panel, const std::string& title) override;
    void ShowPopup(int panel, int over) override;
    void HidePopup(int panel) override;
    void Redraw() override;
    void ShowValue(int panel, const ControlRecord& control) override;
    void ShowLabel(int panel, const ControlRecord& control) override;
    void ShowLook(int panel, const ControlRecord& control) override;
    void ShowDimmedVisible(int panel, const ControlRecord& control) override;
    void AppendText(int panel, const ControlRecord& control, const std::string& piece) override;
    void ReplaceText(int panel, const ControlRecord& control) override;
    void Focus(int panel, const ControlRecord& control) override;
    void RunTimer(int panel, const ControlRecord& control, bool run) override;
    void ShowMessageBox(int over, const std::string& title, const std::string& message,
                        bool autoDismiss) override;
    bool DismissMessageBox() override;
    void PostDismissMessageBoxes() override;
    void ShowWaitCursor(bool on) override;
    void Click(int panel, const ControlRecord& control) override;
    void RequestClose(int panel) override;
    std::string ShownText(int panel, const ControlRecord& control) override;
    std::string ShownLabel(int panel, const ControlRecord& control) override;
    int AccessibleInfo(int panel, const ControlRecord& control, std::string* role, bool* checked) override;
    int RenderToPng(int panel, const std::string& path) override;
};

} // namespace ui::detail
