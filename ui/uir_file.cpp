// Reading and checking the user-interface file.
#include "ui/uir_file.h"

#include "base/file_read.h"
#include "ui/cp1252.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iterator>
#include <set>

namespace ui::uir {
namespace {

using nlohmann::json;

// Largest x, y, width or height taken for panels, controls and frames, itself included. Each
// number is tested on its own, so x + width can reach 20000, which still fits an int easily.
constexpr int kMaxCoordinate = 10000;

// The first problem found; later checks are skipped once it is set.
class Checker {
public:
    // `why` may be null: the checks then run the same, without a message. The pointer is only
    // borrowed, so the string must outlive the checker.
    explicit Checker(std::string* why) : why_(why) {}
    bool ok() const { return ok_; }
    // Composes "where: what", or `what` alone when `where` is empty, as it is for faults of the
    // file as a whole. For example fail("panel 3", "\"width\" is missing") gives: panel 3: "width"
    // is missing.
    void fail(const std::string& where, const std::string& what)
    {
        // Callers go on checking after a failure in several places; the reason kept must be the
        // first one, not a later fault.
        if (!ok_)
            return;
        ok_ = false;
        if (why_)
            *why_ = where.empty() ? what : where + ": " + what;
    }

    // Takes whole numbers from `min` to `max`, both included, and writes `*out` only on success.
    // 12.0 is refused, because the JSON library holds it as a floating-point number. The range
    // must fit an int, since the value is narrowed to one at the end.
    bool integer(const json& j, const std::string& where, const char* key, long min, long max, int* out)
    {
        bool inRange = false;
        long v = 0;
        // Asked before is_number_integer, which is true of unsigned values as well: read as
        // signed, a number above the largest int64 would turn negative.
        if (j.is_number_unsigned()) {
            const auto u = j.get<std::uint64_t>();
            // The upper bound is tested in 64 bits before anything is narrowed. Where long has 32
            // bits, 4294967297 would be cut to 1 and pass a range of 1..99999. The test relies on
            // `max` being zero or more.
            inRange = u <= static_cast<std::uint64_t>(max) && static_cast<long>(u) >= min;
            // May be cut short where long has 32 bits, but then inRange is already false and v
            // goes unused.
            v = static_cast<long>(u);
        } else if (j.is_number_integer()) {
            const auto s = j.get<std::int64_t>();
            inRange = s >= min && s <= max;
            v = static_cast<long>(s);
        } else {
            fail(where, std::string("\"") + key + "\" must be an integer");
            return false;
        }
        if (!inRange) {
            fail(where, std::string("\"") + key + "\" out of range " + std::to_string(min) + ".." +
                            std::to_string(max));
            return false;
        }
        *out = static_cast<int>(v);
        return true;
    }

    // Takes integers as well as fractions, so 5 and 5.0 are equally good. `*out` keeps its former
    // value on failure, which leaves the caller's default in place.
    bool real(const json& j, const std::string& where, const char* key, double min, double max, double* out)
    {
        if (!j.is_number()) {
            fail(where, std::string("\"") + key + "\" must be a number");
            return false;
        }
        const double v = j.get<double>();
        // A NaN compares false with both bounds, so the range tests alone would let it through.
        if (!std::isfinite(v) || v < min || v > max) {
            fail(where, std::string("\"") + key + "\" out of range");
            return false;
        }
        *out = v;
        return true;
    }

    bool boolean(const json& j, const std::string& where, const char* key, bool* out)
    {
        if (!j.is_boolean()) {
            fail(where, std::string("\"") + key + "\" must be true or false");
            return false;
        }
        *out = j.get<bool>();
        return true;
    }

    // JSON text is UTF-8, while the definitions hold Windows-1252 bytes; the conversion happens
    // here, once, and a character without a Windows-1252 code is an error, not replaced.
    bool text(const json& j, const std::string& where, const char* key, std::string* out)
    {
        if (!j.is_string()) {
            fail(where, std::string("\"") + key + "\" must be a string");
            return false;
        }
        if (!cp1252::FromUtf8(j.get_ref<const std::string&>(), out)) {
            fail(where, std::string("\"") + key + "\" has a character outside Windows-1252");
            return false;
        }
        return true;
    }

    // Turns "#RRGGBB" into 0xRRGGBB, with red in bits 16 to 23 and blue in the lowest byte:
    // "#1A2B3C" gives 0x1A2B3C. Digits may be upper or lower case; the short form "#RGB" is
    // refused by the length test.
    bool colour(const json& j, const std::string& where, const char* key, std::uint32_t* out)
    {
        if (j.is_string()) {
            const auto& s = j.get_ref<const std::string&>();
            if (s.size() == 7 && s[0] == '#') {
                std::uint32_t v = 0;
                bool hex = true;
                for (std::size_t i = 1; i < 7 && hex; ++i) {
                    const char c = s[i];
                    // Stays -1 for a character that is no hexadecimal digit, which ends the loop
                    // through `hex`.
                    int d = -1;
                    if (c >= '0' && c <= '9')
                        d = c - '0';
                    else if (c >= 'a' && c <= 'f')
                        d = c - 'a' + 10;
                    else if (c >= 'A' && c <= 'F')
                        d = c - 'A' + 10;
                    hex = d >= 0;
                    // Each digit moves the earlier ones up four bits: for "1A", v is 1 and then 1
                    // * 16 + 10 = 26. A bad digit counts as 0, since shifting in -1 would set
                    // every bit; the result is dropped in that case.
                    v = (v << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
                }
                if (hex) {
                    *out = v;
                    return true;
                }
            }
        }
        // Reached by a value that is no string, has the wrong length or lacks the '#', and by a
        // bad digit, so all of them give the same message.
        fail(where, std::string("\"") + key + "\" must be a colour \"#RRGGBB\"");
        return false;
    }

private:
    std::string* why_;
    // Goes from true to false at the first failure and is never set back, so one Checker serves
    // one reading of one file.
    bool ok_ = true;
};

// The control keys and the kinds they apply to.
struct KeyRule {
    const char* key;
    // A plain function pointer, to which the lambdas below convert because they capture nothing.
    bool (*applies)(const KindRules&);
};
// A key without an entry here is refused for every kind. A new key needs both an entry and a
// branch in ReadControl: with the entry alone it would be accepted and its value ignored.
constexpr KeyRule kControlKeys[] = {
    {"number", [](const KindRules&) { return true; }},
    {"kind", [](const KindRules&) { return true; }},
    {"label", [](const KindRules&) { return true; }},
    {"dimmed", [](const KindRules&) { return true; }},
    {"handler", [](const KindRules&) { return true; }},
    {"x", [](const KindRules& r) { return r.placed; }},
    {"y", [](const KindRules& r) { return r.placed; }},
    {"width", [](const KindRules& r) { return r.placed; }},
    {"height", [](const KindRules& r) { return r.placed; }},
    {"labelPosition", [](const KindRules& r) { return r.placed; }},
    {"textColor", [](const KindRules& r) { return r.placed; }},
    {"fillColor", [](const KindRules& r) { return r.placed; }},
    {"bold", [](const KindRules& r) { return r.placed; }},
    {"visible", [](const KindRules& r) { return r.placed; }},
    {"fontSize", [](const KindRules& r) { return r.placed; }},
    {"value", [](const KindRules& r) { return r.value != ValueRule::None; }},
    {"text", [](const KindRules& r) { return r.text != TextRule::None; }},
    {"align", [](const KindRules& r) { return r.aligns; }},
    {"fixedPitch", [](const KindRules& r) { return r.fixedPitch; }},
    {"interval", [](const KindRules& r) { return r.timer; }},
    {"enabled", [](const KindRules& r) { return r.timer; }},
};

// False for an unknown key too, so a misspelt key and one meant for another kind are reported in
// the same way.
bool Takes(ControlKind kind, const std::string& key)
{
    for (const auto& k : kControlKeys)
        if (key == k.key)
            return k.applies(RulesOf(kind));
    return false;
}

// Needs all four keys; x and y may be 0, width and height must be at least 1. The outcome is in
// the checker, so callers look at c.ok() before they use the numbers.
void ReadGeometry(Checker& c, const json& j, const std::string& where, int* x, int* y, int* w, int* h)
{
    // Presence comes first because `j` is const: operator[] on a const JSON object must not be
    // given a key that is absent.
    for (const char* key : {"x", "y", "width", "height"}) {
        const auto it = j.find(key);
        if (it == j.end()) {
            c.fail(where, std::string("\"") + key + "\" is missing");
            return;
        }
    }
    c.integer(j["x"], where, "x", 0, kMaxCoordinate, x);
    c.integer(j["y"], where, "y", 0, kMaxCoordinate, y);
    c.integer(j["width"], where, "width", 1, kMaxCoordinate, w);
    c.integer(j["height"], where, "height", 1, kMaxCoordinate, h);
}

// Reads in a fixed order: the number, so that later messages can name the control; the kind, which
// decides the keys allowed; then the keys, the geometry and the other values. Optional keys that
// are absent leave the defaults of ControlDef. Failure shows only in c.ok(), and `out` may then be
// half filled.
void ReadControl(Checker& c, const json& j, const std::string& panelWhere, const NameCheck& isHandler,
                 bool checkHandlers, ControlDef* out)
{
    if (!j.is_object()) {
        c.fail(panelWhere, "a control must be an object");
        return;
    }
    const auto num = j.find("number");
    if (num == j.end()) {
        c.fail(panelWhere, "a control has no \"number\"");
        return;
    }
    // Still reported under the panel alone, as the control has no number to be named by yet.
    if (!c.integer(*num, panelWhere, "number", 1, 99999, &out->number))
        return;
    const std::string where = panelWhere + ", control " + std::to_string(out->number);
    const auto kindIt = j.find("kind");
    if (kindIt == j.end() || !kindIt->is_string()) {
        c.fail(where, "\"kind\" is missing or not a string");
        return;
    }
    const auto kind = KindFromName(kindIt->get_ref<const std::string&>());
    if (!kind) {
        c.fail(where, "unknown kind \"" + kindIt->get<std::string>() + "\"");
        return;
    }
    out->kind = *kind;
    // A pass of its own, before any value is read: a key that does not belong to the kind is
    // reported as such, and not for what its value looks like.
    for (const auto& item : j.items()) {
        if (!Takes(out->kind, item.key())) {
            c.fail(where, "key \"" + item.key() + "\" does not apply to a " + KindName(out->kind));
            return;
        }
    }
    const KindRules& rules = RulesOf(out->kind);
    // For a kind that is not placed, the key check above has already refused x, y, width and
    // height.
    if (rules.placed)
        ReadGeometry(c, j, where, &out->x, &out->y, &out->width, &out->height);

    // Keys come in alphabetical order, not that of the file, because the library keeps objects
    // sorted; that decides which of several faults is reported. "number", "kind" and the geometry
    // keys match no branch, having been read above.
    for (const auto& item : j.items()) {
        // Also stops here when ReadGeometry has failed.
        if (!c.ok())
            return;
        const std::string& key = item.key();
        const json& v = item.value();
        if (key == "label") {
            c.text(v, where, "label", &out->label);
        } else if (key == "labelPosition") {
            static const std::pair<const char*, LabelPosition> positions[] = {{"left", LabelPosition::Left},
                                                                              {"right", LabelPosition::Right},
                                                                              {"top", LabelPosition::Top},
                                                                              {"none", LabelPosition::None}};
            // A value of another type and an unknown word both leave this false and share one
            // message. The match is exact, so "Left" is refused.
            bool found = false;
            if (v.is_string())
                for (const auto& [name, pos] : positions)
                    if (v.get_ref<const std::string&>() == name) {
                        out->labelPosition = pos;
                        found = true;
                    }
            if (!found)
                c.fail(where, "\"labelPosition\" must be \"left\", \"right\", \"top\" or \"none\"");
        } else if (key == "align") {
            static const std::pair<const char*, Align> aligns[] = {
                {"left", Align::Left}, {"center", Align::Center}, {"right", Align::Right}};
            bool found = false;
            if (v.is_string())
                for (const auto& [name, a] : aligns)
                    if (v.get_ref<const std::string&>() == name) {
                        out->align = a;
                        found = true;
                    }
            if (!found)
                c.fail(where, "\"align\" must be \"left\", \"center\" or \"right\"");
        } else if (key == "fixedPitch") {
            c.boolean(v, where, "fixedPitch", &out->fixedPitch);
        } else if (key == "value") {
            // Only Real and the integer rules get here: kinds whose rule is None have had "value"
            // refused by Takes. The bounds are those of the kind.
            if (rules.value == ValueRule::Real)
                c.real(v, where, "value", rules.min, rules.max, &out->realValue);
            else
                c.integer(v, where, "value", static_cast<long>(rules.min), static_cast<long>(rules.max),
                          &out->intValue);
        } else if (key == "text") {
            c.text(v, where, "text", &out->text);
        } else if (key == "textColor") {
            c.colour(v, where, "textColor", &out->textColor);
        } else if (key == "fillColor") {
            // Read into a local first, so that a refused colour leaves out->fillColor as it was.
            std::uint32_t fill = 0;
            if (c.colour(v, where, "fillColor", &fill))
                out->fillColor = fill;
        } else if (key == "bold") {
            c.boolean(v, where, "bold", &out->bold);
        } else if (key == "dimmed") {
            c.boolean(v, where, "dimmed", &out->dimmed);
        } else if (key == "visible") {
            c.boolean(v, where, "visible", &out->visible);
        } else if (key == "enabled") {
            c.boolean(v, where, "enabled", &out->enabled);
        } else if (key == "fontSize") {
            c.integer(v, where, "fontSize", 4, 96, &out->fontSize);
        } else if (key == "interval") {
            // The lower bound keeps out zero and negative intervals.
            c.real(v, where, "interval", 0.001, 86400.0, &out->interval);
        } else if (key == "handler") {
            // The type is tested first because get_ref throws on a value that is not a string.
            if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
                c.fail(where, "\"handler\" must be a non-empty string");
            } else {
                out->handler = v.get<std::string>();
                // The name is stored either way, but looked up only for the panel being loaded,
                // and only if the caller supplied a check.
                if (checkHandlers && isHandler && !isHandler(out->handler))
                    c.fail(where, "handler \"" + out->handler + "\" is not registered");
            }
        }
    }
}

// Reads one panel with its frames and controls. `wanted` changes only whether handler names are
// looked up; the rest is checked for every panel. As with controls, failure shows in c.ok() and
// `out` may be half filled.
void ReadPanelObject(Checker& c, const json& j, int index, const HandlerNames& names, bool wanted,
                     PanelDef* out)
{
    // Until the resource number is known, the panel is named by its place counted from 1: index 0
    // is "panel #1", whereas "panel 1" below means resource 1.
    const std::string where0 = "panel #" + std::to_string(index + 1);
    if (!j.is_object()) {
        c.fail(where0, "a panel must be an object");
        return;
    }
    const auto res = j.find("resource");
    if (res == j.end()) {
        c.fail(where0, "\"resource\" is missing");
        return;
    }
    if (!c.integer(*res, where0, "resource", 1, 99999, &out->resource))
        return;
    const std::string where = "panel " + std::to_string(out->resource);
    // The list is closed, so a misspelt optional key such as "titel" is an error and not a panel
    // silently left without a title.
    static const std::set<std::string> keys = {"resource", "title",  "width",   "height",
                                               "close",    "frames", "controls"};
    for (const auto& item : j.items())
        if (!keys.count(item.key())) {
            c.fail(where, "unknown key \"" + item.key() + "\"");
            return;
        }
    for (const char* key : {"width", "height"})
        if (j.find(key) == j.end()) {
            c.fail(where, std::string("\"") + key + "\" is missing");
            return;
        }
    c.integer(j["width"], where, "width", 1, kMaxCoordinate, &out->width);
    c.integer(j["height"], where, "height", 1, kMaxCoordinate, &out->height);
    if (const auto t = j.find("title"); t != j.end())
        c.text(*t, where, "title", &out->title);
    // Optional, but an empty string is refused: a panel without a close handler leaves the key
    // out.
    if (const auto cl = j.find("close"); cl != j.end() && c.ok()) {
        if (!cl->is_string() || cl->get_ref<const std::string&>().empty()) {
            c.fail(where, "\"close\" must be a non-empty string");
        } else {
            out->closeHandler = cl->get<std::string>();
            if (wanted && names.isPanelHandler && !names.isPanelHandler(out->closeHandler))
                c.fail(where, "close handler \"" + out->closeHandler + "\" is not registered");
        }
    }
    if (const auto fr = j.find("frames"); fr != j.end() && c.ok()) {
        if (!fr->is_array()) {
            c.fail(where, "\"frames\" must be an array");
            return;
        }
        for (const auto& f : *fr) {
            if (!f.is_object()) {
                c.fail(where, "a frame must be an object");
                return;
            }
            for (const auto& item : f.items())
                if (item.key() != "label" && item.key() != "x" && item.key() != "y" &&
                    item.key() != "width" && item.key() != "height") {
                    c.fail(where, "unknown frame key \"" + item.key() + "\"");
                    return;
                }
            // Built apart and appended only when whole, so out->frames holds complete frames in
            // the file's order.
            FrameDef def;
            ReadGeometry(c, f, where + ", frame", &def.x, &def.y, &def.width, &def.height);
            if (const auto l = f.find("label"); l != f.end() && c.ok())
                c.text(*l, where, "label", &def.label);
            if (!c.ok())
                return;
            out->frames.push_back(std::move(def));
        }
    }
    const auto ctl = j.find("controls");
    // The array must be there, though it may be empty.
    if (ctl == j.end() || !ctl->is_array()) {
        c.fail(where, "\"controls\" is missing or not an array");
        return;
    }
    // Control numbers must be unique within a panel; the set starts anew for each one, so two
    // panels may both have a control 5.
    std::set<int> numbers;
    for (const auto& cj : *ctl) {
        ControlDef def;
        ReadControl(c, cj, where, names.isControlHandler, wanted, &def);
        // An earlier fault in the panel's own keys, such as a bad width, also ends the loop here,
        // after the first control.
        if (!c.ok())
            return;
        // insert gives false in `second` when the number was there already.
        if (!numbers.insert(def.number).second) {
            c.fail(where, "control number " + std::to_string(def.number) + " appears twice");
            return;
        }
        out->controls.push_back(std::move(def));
    }
}

} // namespace

// Exact and case-sensitive; nullopt for an unknown name, which ReadControl reports with the name
// quoted.
std::optional<ControlKind> KindFromName(std::string_view name)
{
    for (const auto& r : kKindRules)
        if (name == r.name)
            return r.kind;
    return std::nullopt;
}

const char* KindName(ControlKind kind) { return RulesOf(kind).name; }

// Returns 0, ERR_BAD_FILE for a fault anywhere in the text, or ERR_NO_RESOURCE when the text is
// good but lacks the panel. `*out` is filled as soon as the panel is met, before the later ones
// are checked, so it counts only when 0 is returned. `why` may be null and is left alone on
// success.
int ParsePanel(std::string_view text, int resourceId, const HandlerNames& names, PanelDef* out,
               std::string* why)
{
    try {
        Checker c(why);
        // A text of exactly UIR_MAX_BYTES is accepted.
        if (text.size() > UIR_MAX_BYTES) {
            c.fail("", "file too large");
            return ERR_BAD_FILE;
        }
        // The last argument turns parse exceptions off: bad JSON comes back as a discarded value,
        // tested next.
        const json doc = json::parse(text.begin(), text.end(), nullptr, false);
        if (doc.is_discarded()) {
            c.fail("", "not valid JSON");
            return ERR_BAD_FILE;
        }
        if (!doc.is_object()) {
            c.fail("", "the top level must be an object");
            return ERR_BAD_FILE;
        }
        for (const auto& item : doc.items())
            if (item.key() != "panels") {
                c.fail("", "unknown key \"" + item.key() + "\"");
                return ERR_BAD_FILE;
            }
        const auto panels = doc.find("panels");
        if (panels == doc.end() || !panels->is_array()) {
            c.fail("", "\"panels\" is missing or not an array");
            return ERR_BAD_FILE;
        }
        // Every panel is read in full, so a fault anywhere in the file is found
        // on the first load rather than on the day that panel is first shown.
        std::set<int> resources;
        bool found = false;
        for (std::size_t i = 0; i < panels->size(); ++i) {
            const json& pj = (*panels)[i];
            // A first look at the number, since ReadPanelObject must be told beforehand whether
            // handlers are to be looked up. A missing or malformed number just leaves 0 here;
            // ReadPanelObject reports it properly.
            int resource = 0;
            if (pj.is_object()) {
                const auto r = pj.find("resource");
                if (r != pj.end() && r->is_number_integer())
                    resource = r->get<std::int64_t>() == resourceId ? resourceId : 0;
            }
            const bool wanted = resource == resourceId && !found;
            PanelDef def;
            ReadPanelObject(c, pj, static_cast<int>(i), names, wanted, &def);
            if (!c.ok())
                return ERR_BAD_FILE;
            // Covers every panel, not just the one asked for: with two panels 7 in the file, a
            // request for panel 3 fails too.
            if (!resources.insert(def.resource).second) {
                c.fail("", "panel " + std::to_string(def.resource) + " appears twice");
                return ERR_BAD_FILE;
            }
            if (def.resource == resourceId) {
                found = true;
                *out = std::move(def);
            }
        }
        if (!found) {
            c.fail("", "no panel " + std::to_string(resourceId));
            return ERR_NO_RESOURCE;
        }
        return 0;
    } catch (const std::exception& e) {
        // Catches what the JSON library or an allocation throws, so that callers deal with return
        // codes only.
        if (why)
            *why = std::string("unreadable: ") + e.what();
        return ERR_BAD_FILE;
    }
}

// Reads the file and hands its text to ParsePanel. A file that could not be read gives
// ERR_NO_FILE; once it has been read, the code is ParsePanel's.
int ReadPanel(const std::string& path, int resourceId, const HandlerNames& names, PanelDef* out,
              std::string* why)
{
    std::string text;
    // The limit goes along, so an oversized file is refused by the read and does not get as far as
    // ParsePanel's own size test.
    const FileReadResult read = ReadWholeFile(path, UIR_MAX_BYTES, &text);
    std::string refused;
    // There is no default: a status added later without a case here would still return
    // ERR_NO_FILE, but with an empty reason.
    switch (read.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Absent:
        refused = "cannot open " + path;
        break;
    case FileReadStatus::NotRegular:
    case FileReadStatus::ChangedWhileOpening:
        refused = path + " is not a regular file (" + read.kind + ")";
        break;
    case FileReadStatus::TooLarge:
    case FileReadStatus::GrewPastLimit:
        refused = path + ": file too large (more than " + std::to_string(UIR_MAX_BYTES) + " bytes)";
        break;
    case FileReadStatus::Unreadable:
        refused = "cannot read " + path + ": " + read.reason;
        break;
    case FileReadStatus::NoMemory:
        refused = "cannot read " + path + ": out of memory";
        break;
    }
    // Every failure to read gives the same code, an oversized file included; only the text in
    // `why` tells them apart.
    if (read.status != FileReadStatus::Ok) {
        if (why)
            *why = refused;
        return ERR_NO_FILE;
    }
    const int rc = ParsePanel(text, resourceId, names, out, why);
    // ParsePanel sets `why` on each failure, so there is a reason to put the path before, as in:
    // path: panel 3, control 5: "width" is missing.
    if (rc != 0 && why)
        *why = path + ": " + *why;
    return rc;
}

} // namespace ui::uir
