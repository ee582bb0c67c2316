// The user-interface file reader: panel definitions from the JSON file that
// ships beside the executable ("loaderRV2207-KD818.uir").
//
// Owns: the file format and its checks. Toolkit-free (no Qt), so it can be
// fuzzed on its own; the file's bytes come through the bounded whole-file
// reader (base/file_read.h). Which keys a control takes and the range of its value
// come from the kinds' table (control_kinds.h). Called by LoadPanel (the panel
// model) on the user-interface thread; pure functions, safe on any thread. Never throws, never crashes: any
// input either yields a complete panel definition or an error result.
//
// Format (UTF-8 JSON; texts are converted to Windows-1252 on reading):
//   { "panels": [ { "resource": 3, "title": "...", "width": W, "height": H,
//                   "close": "HandlerName",                     (optional)
//                   "frames": [ { "label": "...", "x":, "y":, "width":, "height": } ],
//                   "controls": [ { "number": N, "kind": "button", ... } ] } ] }
// Control keys: number, kind, x, y, width, height (all but timers), label,
// labelPosition ("left" "right" "top" "none"), value, text, textColor and
// fillColor ("#RRGGBB"), bold, dimmed, visible, fontSize, handler,
// align ("left" "center" "right"; indicators, text element), fixedPitch (text
// box), interval (seconds) and enabled (timers only). Unknown keys are errors.
#pragma once

#include "ui/control_kinds.h"
#include "ui/panel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::uir {

enum class LabelPosition { Default, Left, Right, Top, None };
enum class Align { Default, Left, Center, Right };

struct ControlDef {
    int number = 0;
    ControlKind kind = ControlKind::Button;
    int x = 0, y = 0, width = 0, height = 0;
    std::string label; // Windows-1252, with its "__" marker
    LabelPosition labelPosition = LabelPosition::Default;
    int intValue = 0; // lamps, radio buttons, gauge, integer indicator
    double realValue = 0.0; // real indicator
    std::string text; // text indicator, text box; Windows-1252
    std::uint32_t textColor = COLOR_BLACK;
    std::optional<std::uint32_t> fillColor;
    bool bold = false;
    bool dimmed = false;
    bool visible = true;
    int fontSize = 0; // points; 0 = the toolkit's default
    Align align = Align::Default; // indicators, text element
    bool fixedPitch = false; // text box: a fixed-pitch font, for device text
    std::string handler; // "" = none
    double interval = 1.0; // timers, seconds
    bool enabled = false; // timers
};

struct FrameDef {
    std::string label;
    int x = 0, y = 0, width = 0, height = 0;
};

struct PanelDef {
    int resource = 0;
    std::string title; // Windows-1252
    int width = 0, height = 0;
    std::string closeHandler; // "" = none
    std::vector<FrameDef> frames;
    std::vector<ControlDef> controls;
};

// Tells whether a handler name is registered; an empty function accepts any name.
using NameCheck = std::function<bool(const std::string&)>;
struct HandlerNames {
    NameCheck isControlHandler;
    NameCheck isPanelHandler;
};

// The largest user-interface file read: 1 MiB. The shipped file is a few KB
// of JSON (two panels, some twenty controls); 1 MiB leaves room for any layout
// or wording a hundred times over and still reads and parses in a few tens of
// milliseconds, where start-up and Start (which reads it again for the prompt)
// would otherwise hold the window as long as a wrong file takes to read.
inline constexpr std::size_t UIR_MAX_BYTES = 1 << 20;

// Reads panel `resourceId` from file text. Returns 0, ERR_BAD_FILE or
// ERR_NO_RESOURCE; `why` (may be null) gets a one-line reason on failure.
// The whole file must be well-formed; handler names are checked for the panel
// asked for. A text longer than UIR_MAX_BYTES is ERR_BAD_FILE.
int ParsePanel(std::string_view text, int resourceId, const HandlerNames& names, PanelDef* out,
               std::string* why);
// The same from a file, read whole through the bounded regular-file reader
// (base/file_read.h): opening never waits, so a FIFO or a device in the file's
// place does not hold the window. ERR_NO_FILE when it is missing, not a
// regular file, larger than UIR_MAX_BYTES or unreadable, as the toolkit
// reports a file it cannot use.
int ReadPanel(const std::string& path, int resourceId, const HandlerNames& names, PanelDef* out,
              std::string* why);

std::optional<ControlKind> KindFromName(std::string_view name);
const char* KindName(ControlKind kind);

} // namespace ui::uir
