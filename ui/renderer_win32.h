// Internal to the Win32 backend: the renderer of the panel model on plain
// Win32 windows and the common controls (version 6, through the manifest).
//
// The start, the event loop, the wake-up and the message-only window that
// receives it are in ui_thread_win32.cpp; panels, controls, popups and message
// boxes in panel_win32.cpp; the lamp, the fonts and the PNG writer in
// widgets_win32.cpp; what assistive technology is told of a radio button in
// accessible_win32.cpp. Everything here runs on the user-interface thread,
// except PostWakeUp and PostDismissMessageBoxes.
#pragma once

#include "ui/renderer.h"

#include <windows.h>

#include <string>

namespace ui::detail {

class Win32Renderer final : public Renderer {
public:
    // ui_thread_win32.cpp
    int Start(int argc, char** argv) override;
    int RunLoop() override;
    void ExitLoop(int code) override;
    bool ProcessEvents(const std::function<bool()>& check, double seconds) override;
    void PostWakeUp() override;
    void PostDismissMessageBoxes() override;

    // panel_win32.cpp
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
    void ShowWaitCursor(bool on) override;
    void Click(int panel, const ControlRecord& control) override;
    void RequestClose(int panel) override;
    std::string ShownText(int panel, const ControlRecord& control) override;
    std::string ShownLabel(int panel, const ControlRecord& control) override;
    int AccessibleInfo(int panel, const ControlRecord& control, std::string* role, bool* checked) override;
    int RenderToPng(int panel, const std::string& path) override;
};

// ---- shared by the backend's files ----

// The windows of a panel and of a control's body (0 if none), for the
// backend's own tests. User-interface thread.
HWND PanelWindowForTesting(int panel);
HWND ControlWindowForTesting(int panel, int control);

// panel_win32.cpp: registers the panel window's class (Start, once); false
// if the system refused.
bool RegisterPanelClass(HINSTANCE instance);
// Whether `window` is a panel's top-level window (the event loop hands its
// keyboard messages to IsDialogMessage, for Tab and the Alt+letter shortcuts).
bool IsPanelWindow(HWND window);

// ui_thread_win32.cpp: the message-only window that takes the wake-ups; the
// panel code posts kDestroyLater to it for a window to go once no widget of it
// is reporting any more.
HWND WakeWindow();
inline constexpr UINT kDestroyLater = WM_APP + 2;

// widgets_win32.cpp
// The lamp's window class ("LoaderLamp"): a round indicator, painted double
// buffered. LampSet makes it show `on` in `colour` (COLORREF), repainting only
// on a change.
bool RegisterLampClass(HINSTANCE instance);
void LampSet(HWND lamp, bool on, COLORREF colour);
bool LampIsOn(HWND lamp);
// The system's message font at `dpi`, bold and at `points` (0: the system's
// size) or in the system's fixed-pitch face. Cached; never destroyed.
HFONT FontFor(UINT dpi, bool bold, int points, bool fixedPitch);
// The client area of `window` as it is on screen, to a PNG file (WIC).
bool WriteWindowPng(HWND window, const std::wstring& path);

// accessible_win32.cpp
// IAccessible's interface identifier. mingw-w64's import library has the
// oleacc.dll export of that name, whose address without dllimport is a jump
// stub, not the identifier: the system's accessibility then refuses every
// request for the interface.
inline constexpr GUID kIidAccessible = {
    0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Makes `button` known to assistive technology as what it looks like and
// does: a push button, or a radio button (a BS_RADIOBUTTON the handler turns
// on and off), checked or not.
void TellAssistiveTechnology(HWND button);

// Text conversions: Windows-1252 bytes to what the W functions take, and what
// a window shows back to UTF-8.
std::wstring Wide1252(const std::string& cp1252Text);
std::wstring WideUtf8(const std::string& utf8Text);
std::string Utf8(const std::wstring& text);

} // namespace ui::detail
