// The kinds of control and what each kind takes: one table, read by the
// user-interface file reader (which keys a control may have, the range of its
// value) and by the panel model (which setters apply, how a value is held).
//
// Owns nothing; toolkit-free constants and pure functions, any thread. Header
// only, so every build of the file reader has it.
#pragma once

#include <algorithm>
#include <cmath>

namespace ui {

enum class ControlKind {
    Button,
    Timer,
    TextIndicator,
    TextBox,
    Gauge,
    RealIndicator,
    IntIndicator,
    Lamp,
    TextElement,
    RadioButton
};

// What a kind's value is.
enum class ValueRule {
    None, // no value
    OnOff, // 0 or 1; any other number set counts as 1
    Clamped, // a whole number, held to the kind's range
    Whole, // a whole number, as set
    Real, // a real number
};

// What a kind does with the text it is given.
enum class TextRule {
    None, // takes no text
    Replace, // shows the text it was given last
    Append, // adds each text to what it shows (a log)
};

// Every kind takes a label, a handler and the dimmed state.
struct KindRules {
    ControlKind kind{};
    const char* name = ""; // in the user-interface file
    // Has a place on the panel and a look (colours, bold, font, label
    // position); can be hidden and take the focus.
    bool placed = false;
    ValueRule value = ValueRule::None;
    double min = 0, max = 0; // the range of a value in the file; Clamped values are held to it
    TextRule text = TextRule::None;
    bool aligns = false; // takes an alignment of its text
    bool fixedPitch = false; // may show its text in a fixed-pitch font
    bool clickable = false; // a person presses it (commit event)
    bool timer = false; // ticks at an interval while enabled
};

inline constexpr double kIntRangeMin = -2147483647.0;
inline constexpr double kIntRangeMax = 2147483647.0;

inline constexpr KindRules kKindRules[] = {
    {.kind = ControlKind::Button, .name = "button", .placed = true, .clickable = true},
    {.kind = ControlKind::Timer, .name = "timer", .timer = true},
    {.kind = ControlKind::TextIndicator,
     .name = "text indicator",
     .placed = true,
     .text = TextRule::Replace,
     .aligns = true},
    {.kind = ControlKind::TextBox,
     .name = "text box",
     .placed = true,
     .text = TextRule::Append,
     .fixedPitch = true},
    {.kind = ControlKind::Gauge,
     .name = "gauge",
     .placed = true,
     .value = ValueRule::Clamped,
     .min = 0,
     .max = 100},
    {.kind = ControlKind::RealIndicator,
     .name = "real indicator",
     .placed = true,
     .value = ValueRule::Real,
     .min = -1e12,
     .max = 1e12,
     .aligns = true},
    {.kind = ControlKind::IntIndicator,
     .name = "integer indicator",
     .placed = true,
     .value = ValueRule::Whole,
     .min = kIntRangeMin,
     .max = kIntRangeMax,
     .aligns = true},
    {.kind = ControlKind::Lamp,
     .name = "lamp",
     .placed = true,
     .value = ValueRule::OnOff,
     .min = 0,
     .max = 1},
    {.kind = ControlKind::TextElement, .name = "text element", .placed = true, .aligns = true},
    {.kind = ControlKind::RadioButton,
     .name = "radio button",
     .placed = true,
     .value = ValueRule::OnOff,
     .min = 0,
     .max = 1,
     .clickable = true},
};

constexpr const KindRules& RulesOf(ControlKind kind)
{
    for (const auto& r : kKindRules)
        if (r.kind == kind)
            return r;
    return kKindRules[0]; // every kind has its row
}

constexpr bool HasValue(ControlKind kind) { return RulesOf(kind).value != ValueRule::None; }

// The whole number a control of `kind` holds when it is set to `value`.
constexpr int HeldInt(ControlKind kind, int value)
{
    const KindRules& r = RulesOf(kind);
    switch (r.value) {
    case ValueRule::OnOff:
        return value != 0 ? 1 : 0;
    case ValueRule::Clamped:
        return std::clamp(value, static_cast<int>(r.min), static_cast<int>(r.max));
    default:
        return value;
    }
}

// The whole number a control of a kind other than Real holds when it is set to
// the real `value` (finite): the nearest whole number, within the int range,
// then held as HeldInt holds it.
inline int HeldIntOfReal(ControlKind kind, double value)
{
    return HeldInt(kind, static_cast<int>(std::clamp(std::round(value), kIntRangeMin, kIntRangeMax)));
}

// The whole number a real indicator reports for its real `value` (finite):
// the value without its fraction, within the int range.
inline int WholePart(double value) { return static_cast<int>(std::clamp(value, kIntRangeMin, kIntRangeMax)); }

} // namespace ui
