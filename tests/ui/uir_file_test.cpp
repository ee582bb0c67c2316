// The user-interface file reader: the errors it must tell apart, the product's
// own file, and that no damaged file can crash it.
#include "ui/uir_file.h"

#include "app/support_contacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace ui;
using namespace ui::uir;

// Builds the two lookups the parser is given: the first answers for handlers of controls, the
// second for a panel's close handler. A name counts only in its own set, so with kNames "Sortir"
// is known for closing a panel but not for a button.
HandlerNames Registered(std::set<std::string> controls, std::set<std::string> panels)
{
    // The sets are captured by value because the parameters end with this call, while the result
    // lives on, in kNames for the whole run. A capture by reference would dangle.
    return {[controls](const std::string& n) { return controls.count(n) > 0; },
            [panels](const std::string& n) { return panels.count(n) > 0; }};
}

const HandlerNames kNames = Registered({"Transfert", "Langue"}, {"Sortir"});

// Binary mode keeps line ends and high bytes as they are on disk, so the size of the string is the
// size of the file. A file that cannot be opened gives an empty string rather than an error, which
// callers must rule out where it matters.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One panel 3 holding the given controls (JSON text of the array's items).
std::string PanelWith(const std::string& controls, const std::string& extra = "")
{
    // The extra text lands between the height and the "controls" key, so it must bring its own
    // leading comma, as in ,"close":"Sortir". Several controls are passed as one string already
    // joined by commas; an empty string gives an empty array.
    return R"({"panels":[{"resource":3,"title":"T","width":100,"height":80)" + extra + R"(,"controls":[)" +
           controls + "]}]}";
}

// A control with nothing wrong in it: its handler is in kNames and its geometry is complete. Used
// twice in one panel, the repeated number 2 is therefore the only fault.
const std::string kButton =
    R"({"number":2,"kind":"button","x":1,"y":2,"width":30,"height":20,"label":"__Go","handler":"Transfert"})";

// One whole file text and the code ParsePanel must return for it. The name becomes the last part
// of the test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct FileCase {
    const char* name;
    std::string text;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class UirErrors : public ::testing::TestWithParam<FileCase> {};

TEST_P(UirErrors, ResultIsTheExpectedOne)
{
    PanelDef def;
    std::string why;
    // Panel 3 is the one asked for in each row, the number PanelWith writes. The message is
    // streamed after the call has run, so it already holds the parser's reason; a refusal must
    // also leave that reason non-empty.
    EXPECT_EQ(ParsePanel(GetParam().text, 3, kNames, &def, &why), GetParam().expected) << why;
    if (GetParam().expected != 0) {
        EXPECT_FALSE(why.empty());
    }
}

// A refused row should carry a single fault, so that its code can be blamed on that fault alone.
// Two neighbours mark the limits: a well-formed file without panel 3 gives ERR_NO_RESOURCE, while
// a sound panel 3 beside a panel 2 whose width is the string "5" gives ERR_BAD_FILE, since the
// form of the other panels is checked too.
INSTANTIATE_TEST_SUITE_P(
    Files, UirErrors,
    ::testing::Values(
        FileCase{"valid", PanelWith(kButton), 0},
        FileCase{"valid_timer",
                 PanelWith(R"({"number":5,"kind":"timer","interval":0.1,"handler":"Transfert"})"), 0},
        FileCase{"empty", "", ERR_BAD_FILE},
        FileCase{"truncated_json", R"({"panels":[{"resource":3,)", ERR_BAD_FILE},
        FileCase{"trailing_garbage", PanelWith(kButton) + "x", ERR_BAD_FILE},
        FileCase{"top_level_array", "[]", ERR_BAD_FILE},
        FileCase{"panels_not_array", R"({"panels":{}})", ERR_BAD_FILE},
        FileCase{"unknown_top_key", R"({"panels":[],"extra":1})", ERR_BAD_FILE},
        FileCase{"no_such_resource", R"({"panels":[{"resource":2,"width":5,"height":5,"controls":[]}]})",
                 ERR_NO_RESOURCE},
        FileCase{"no_panels", R"({"panels":[]})", ERR_NO_RESOURCE},
        FileCase{
            "duplicate_panel",
            R"({"panels":[{"resource":3,"width":5,"height":5,"controls":[]},{"resource":3,"width":5,"height":5,"controls":[]}]})",
            ERR_BAD_FILE},
        FileCase{
            "fault_in_other_panel",
            R"({"panels":[{"resource":3,"width":5,"height":5,"controls":[]},{"resource":2,"width":"5","height":5,"controls":[]}]})",
            ERR_BAD_FILE},
        FileCase{"unknown_kind",
                 PanelWith(R"({"number":2,"kind":"slider","x":1,"y":1,"width":5,"height":5})"), ERR_BAD_FILE},
        FileCase{"kind_not_string", PanelWith(R"({"number":2,"kind":4,"x":1,"y":1,"width":5,"height":5})"),
                 ERR_BAD_FILE},
        FileCase{"number_as_string",
                 PanelWith(R"({"number":"2","kind":"lamp","x":1,"y":1,"width":5,"height":5})"), ERR_BAD_FILE},
        FileCase{"number_real", PanelWith(R"({"number":2.5,"kind":"lamp","x":1,"y":1,"width":5,"height":5})"),
                 ERR_BAD_FILE},
        FileCase{"duplicate_control", PanelWith(kButton + "," + kButton), ERR_BAD_FILE},
        FileCase{
            "unregistered_handler",
            PanelWith(R"({"number":2,"kind":"button","x":1,"y":1,"width":5,"height":5,"handler":"Nope"})"),
            ERR_BAD_FILE},
        FileCase{"unregistered_close", PanelWith(kButton, R"(,"close":"Fermer")"), ERR_BAD_FILE},
        FileCase{"registered_close", PanelWith(kButton, R"(,"close":"Sortir")"), 0},
        FileCase{"missing_geometry", PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5})"),
                 ERR_BAD_FILE},
        FileCase{"zero_width", PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":0,"height":5})"),
                 ERR_BAD_FILE},
        FileCase{"negative_x", PanelWith(R"({"number":2,"kind":"lamp","x":-1,"y":1,"width":5,"height":5})"),
                 ERR_BAD_FILE},
        FileCase{
            "huge_width",
            PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":99999999999999999999,"height":5})"),
            ERR_BAD_FILE},
        FileCase{"label_not_string",
                 PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"label":7})"),
                 ERR_BAD_FILE},
        FileCase{"label_outside_code_page",
                 PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"label":"\u2713"})"),
                 ERR_BAD_FILE},
        FileCase{"lamp_value_2",
                 PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"value":2})"),
                 ERR_BAD_FILE},
        FileCase{"gauge_value_101",
                 PanelWith(R"({"number":2,"kind":"gauge","x":1,"y":1,"width":5,"height":5,"value":101})"),
                 ERR_BAD_FILE},
        FileCase{
            "bad_colour",
            PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"fillColor":"#12345G"})"),
            ERR_BAD_FILE},
        FileCase{"bold_not_bool",
                 PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"bold":1})"),
                 ERR_BAD_FILE},
        FileCase{"unknown_control_key",
                 PanelWith(R"({"number":2,"kind":"lamp","x":1,"y":1,"width":5,"height":5,"colour":1})"),
                 ERR_BAD_FILE},
        FileCase{"interval_on_button",
                 PanelWith(R"({"number":2,"kind":"button","x":1,"y":1,"width":5,"height":5,"interval":1})"),
                 ERR_BAD_FILE},
        FileCase{"timer_zero_interval", PanelWith(R"({"number":5,"kind":"timer","interval":0})"),
                 ERR_BAD_FILE},
        FileCase{"timer_with_geometry", PanelWith(R"({"number":5,"kind":"timer","x":1,"interval":1})"),
                 ERR_BAD_FILE},
        FileCase{"controls_missing", R"({"panels":[{"resource":3,"width":5,"height":5}]})", ERR_BAD_FILE},
        FileCase{"control_not_object", PanelWith("3"), ERR_BAD_FILE},
        FileCase{"frame_without_height", PanelWith(kButton, R"(,"frames":[{"x":1,"y":1,"width":5}])"),
                 ERR_BAD_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UirFile, MissingFileIsNoFileAndDirectoryIsUnreadable)
{
    PanelDef def;
    EXPECT_EQ(ReadPanel("/nonexistent/loaderRV2207-KD818.uir", 3, kNames, &def, nullptr), ERR_NO_FILE);
    // The path exists here, so finding it is not enough: being unable to read it as a file must
    // give the same code as its absence. The null last argument shows that a caller may do without
    // the reason.
    EXPECT_EQ(ReadPanel(UI_TEST_OUTPUT_DIR, 3, kNames, &def, nullptr), ERR_NO_FILE);
}

// The product's own file padded with blanks (still the same JSON) to a length
// around the cap: up to the cap it is read, past it it is refused as a file
// the toolkit cannot use, before it is parsed.
struct SizeRow {
    const char* name;
    // Total length in bytes after padding, not the number of blanks added.
    std::size_t length;
    int result;
};

void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class UirFileSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(UirFileSize, IsReadUpToTheCapOnly)
{
    std::string text = ReadAll(LOADER_UIR_FILE);
    // The padding may only lengthen the file. If the product's file had already reached this
    // length, the resize would cut its end off or add nothing, and the row would test something
    // else.
    ASSERT_LT(text.size(), GetParam().length);
    text.resize(GetParam().length, ' ');
    // A file of each row's own: CTest runs the rows side by side.
    const std::string path = std::string(UI_TEST_OUTPUT_DIR) + "/padded-" + GetParam().name + ".uir";
    {
        // The inner block closes the stream, which flushes the blanks to disk before ReadPanel
        // opens the same path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    PanelDef def;
    std::string why;
    // A non-fatal check, so the rest still runs and the padded file is removed even when the code
    // is wrong.
    EXPECT_EQ(ReadPanel(path, 3, kNames, &def, &why), GetParam().result) << why;
    if (GetParam().result == 0)
        EXPECT_EQ(def.resource, 3);
    else
        EXPECT_EQ(why, path + ": file too large (more than " + std::to_string(UIR_MAX_BYTES) + " bytes)");
    std::remove(path.c_str());
}

// The two lengths are one byte apart, which pins the comparison: exactly UIR_MAX_BYTES passes, one
// more fails. The refusal is ERR_NO_FILE, not the ERR_BAD_FILE of a text that was parsed and found
// wrong.
INSTANTIATE_TEST_SUITE_P(Lengths, UirFileSize,
                         ::testing::Values(SizeRow{"AtTheCap", UIR_MAX_BYTES, 0},
                                           SizeRow{"OneByteOver", UIR_MAX_BYTES + 1, ERR_NO_FILE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every key against every kind: a control takes exactly the keys of its kind.
TEST(UirFile, EachKindTakesItsOwnKeys)
{
    // Each value is a valid one for its key, and 0 lies in the range of every kind that takes
    // "value", so a refusal can only come from the key itself. "x" stands in for the geometry,
    // which a timer must refuse.
    const std::pair<const char*, const char*> keys[] = {
        {"label", R"("L")"},
        {"labelPosition", R"("left")"},
        {"textColor", R"("#000000")"},
        {"fillColor", R"("#00FF00")"},
        {"bold", "true"},
        {"dimmed", "true"},
        {"visible", "false"},
        {"fontSize", "10"},
        {"handler", R"("Transfert")"},
        {"value", "0"},
        {"text", R"("t")"},
        {"align", R"("left")"},
        {"fixedPitch", "true"},
        {"interval", "0.5"},
        {"enabled", "true"},
        {"x", "1"},
    };
    // The keys shared by all kinds that have a place on the panel; the rows below add their own to
    // it. The timer does not build on it.
    const std::string placed =
        "label labelPosition textColor fillColor bold dimmed visible fontSize handler x";
    const struct {
        const char* kind;
        std::string takes; // the keys beyond number and kind (and, when placed, the geometry)
    } kinds[] = {
        {"button", placed},
        {"timer", "label dimmed handler interval enabled"},
        {"text indicator", placed + " text align"},
        {"text box", placed + " text fixedPitch"},
        {"gauge", placed + " value"},
        {"real indicator", placed + " value align"},
        {"integer indicator", placed + " value align"},
        {"lamp", placed + " value"},
        {"text element", placed + " align"},
        {"radio button", placed + " value"},
    };
    for (const auto& k : kinds) {
        const bool isTimer = std::string(k.kind) == "timer";
        for (const auto& [key, value] : keys) {
            std::string control = R"({"number":4,"kind":")" + std::string(k.kind) + "\"";
            // When "x" is the key under test it is added further down; writing it here as well
            // would put the same key twice in one object.
            if (!isTimer && std::string(key) != "x")
                control += R"(,"x":1)";
            if (!isTimer)
                control += R"(,"y":1,"width":5,"height":5)";
            control += ",\"" + std::string(key) + "\":" + value + "}";
            // The blanks around both strings make this a match of whole words. A lamp's list holds
            // "textColor" but not "text"; a plain search for "text" would find it there and expect
            // the wrong result.
            const bool takes = (" " + k.takes + " ").find(" " + std::string(key) + " ") != std::string::npos;
            PanelDef def;
            std::string why;
            const int rc = ParsePanel(PanelWith(control), 3, kNames, &def, &why);
            EXPECT_EQ(rc, takes ? 0 : ERR_BAD_FILE) << k.kind << " with \"" << key << "\": " << why;
            // The exact message proves that the key caused the refusal, and not some other fault
            // in the text built above.
            if (!takes) {
                EXPECT_EQ(why, std::string("panel 3, control 4: key \"") + key + "\" does not apply to a " +
                                   k.kind);
            }
        }
    }
}

// The range of a value in the file, by kind.
TEST(UirFile, ValuesAreReadWithinTheirKindsRange)
{
    // Each limit is tried from both sides. The integer range is symmetric: -2147483648 would fit a
    // 32-bit int and is still refused, while -2147483647 is read. A fraction is refused for the
    // whole-number kinds, and a quoted number even for the real one.
    const struct {
        const char* kind;
        const char* value;
        bool ok;
    } cases[] = {
        {"lamp", "0", true},
        {"lamp", "1", true},
        {"lamp", "2", false},
        {"lamp", "-1", false},
        {"lamp", "0.5", false},
        {"radio button", "1", true},
        {"radio button", "2", false},
        {"gauge", "100", true},
        {"gauge", "101", false},
        {"gauge", "-1", false},
        {"integer indicator", "-2147483647", true},
        {"integer indicator", "2147483647", true},
        {"integer indicator", "-2147483648", false},
        {"integer indicator", "2147483648", false},
        {"integer indicator", "1.5", false},
        {"real indicator", "-1e12", true},
        {"real indicator", "1e12", true},
        {"real indicator", "0.25", true},
        {"real indicator", "1.5e12", false},
        {"real indicator", "\"1\"", false},
    };
    for (const auto& c : cases) {
        const std::string control = R"({"number":4,"kind":")" + std::string(c.kind) +
                                    R"(","x":1,"y":1,"width":5,"height":5,"value":)" + c.value + "}";
        PanelDef def;
        std::string why;
        EXPECT_EQ(ParsePanel(PanelWith(control), 3, kNames, &def, &why), c.ok ? 0 : ERR_BAD_FILE)
            << c.kind << " = " << c.value << ": " << why;
    }
    PanelDef def;
    ASSERT_EQ(
        ParsePanel(
            PanelWith(
                R"({"number":4,"kind":"real indicator","x":1,"y":1,"width":5,"height":5,"value":0.25})"),
            3, kNames, &def, nullptr),
        0);
    // The loop looks at return codes only; this shows that the fraction also arrives in realValue
    // without being rounded.
    EXPECT_DOUBLE_EQ(def.controls[0].realValue, 0.25);
    std::string why;
    // The return code is left aside because the table already covers a gauge at 101; only the
    // wording of the range matters here.
    ParsePanel(PanelWith(R"({"number":4,"kind":"gauge","x":1,"y":1,"width":5,"height":5,"value":101})"), 3,
               kNames, &def, &why);
    EXPECT_EQ(why, "panel 3, control 4: \"value\" out of range 0..100");
}

TEST(UirFile, HandlersAreCheckedOnlyForThePanelAskedFor)
{
    const std::string text = ReadAll(LOADER_UIR_FILE);
    PanelDef def;
    // The prompt binds only Sortir: it loads without the main panel's handlers.
    EXPECT_EQ(ParsePanel(text, 2, Registered({}, {"Sortir"}), &def, nullptr), 0);
    // Same text, but "Langue" is not registered now and the radio buttons of panel 3 name it, so
    // this panel is refused.
    EXPECT_EQ(ParsePanel(text, 3, Registered({"Transfert"}, {"Sortir"}), &def, nullptr), ERR_BAD_FILE);
}

struct Expected {
    int number;
    ControlKind kind;
    // Empty when the control has no handler.
    const char* handler;
};

TEST(UirFile, ProductFileHasEveryControlOfTheMainPanel)
{
    PanelDef def;
    std::string why;
    ASSERT_EQ(ReadPanel(LOADER_UIR_FILE, 3, kNames, &def, &why), 0) << why;
    const Expected expected[] = {
        {2, ControlKind::Button, "Transfert"},
        {3, ControlKind::Button, "Transfert"},
        {4, ControlKind::Button, "Transfert"},
        {5, ControlKind::Timer, "Transfert"},
        {6, ControlKind::TextIndicator, ""},
        {7, ControlKind::TextBox, ""},
        {8, ControlKind::Gauge, ""},
        {9, ControlKind::RealIndicator, ""},
        {10, ControlKind::Lamp, ""},
        {11, ControlKind::Lamp, ""},
        {12, ControlKind::TextElement, ""},
        {13, ControlKind::Lamp, ""},
        {14, ControlKind::IntIndicator, ""},
        {15, ControlKind::TextIndicator, ""},
        {16, ControlKind::TextIndicator, ""},
        {18, ControlKind::RadioButton, "Langue"},
        {19, ControlKind::RadioButton, "Langue"},
        {20, ControlKind::RadioButton, "Langue"},
        {21, ControlKind::RadioButton, "Langue"},
        {22, ControlKind::RadioButton, "Langue"},
        {29, ControlKind::TextIndicator, ""},
    };
    // The pointers lead into def.controls, so def must outlive the map and its controls must not
    // be added to or moved while the map is in use.
    std::map<int, const ControlDef*> byNumber;
    for (const auto& c : def.controls)
        byNumber[c.number] = &c;
    // Compares distinct numbers, 21 of them, so an added control fails as surely as a lost one. It
    // is fatal, as is the check on each number below, because the later lines dereference the
    // entries and operator[] would insert a null pointer for an absent number.
    ASSERT_EQ(byNumber.size(), std::size(expected));
    for (const auto& e : expected) {
        ASSERT_TRUE(byNumber.count(e.number)) << "control " << e.number;
        EXPECT_EQ(byNumber[e.number]->kind, e.kind) << "control " << e.number;
        EXPECT_EQ(byNumber[e.number]->handler, e.handler) << "control " << e.number;
    }
    EXPECT_EQ(def.closeHandler, "Sortir");
    EXPECT_EQ(def.title, "Loader");

    const ControlDef& timer = *byNumber[5];
    EXPECT_DOUBLE_EQ(timer.interval, 0.1);
    EXPECT_FALSE(timer.enabled);

    // The texts the program starts with (French, Windows-1252).
    EXPECT_EQ(byNumber[3]->label, "__Quitter");
    // The literal is split after \xE9 because a hexadecimal escape takes in all hex digits that
    // follow: joined, the "e" of "es" would become part of it. \xEA needs no split, as "t" is not
    // a hex digit.
    EXPECT_EQ(byNumber[12]->label, "Les batteries doivent \xEAtre charg\xE9"
                                   "es pour effectuer la mise \xE0 jour");
    EXPECT_EQ(byNumber[13]->label, "Boot : Off");
    EXPECT_EQ(byNumber[15]->text, "Dur\xE9"
                                  "e : 4 minutes");
    EXPECT_EQ(byNumber[8]->label, "0 %");
    EXPECT_EQ(byNumber[9]->label, "Ko");
    EXPECT_EQ(byNumber[6]->text, "00:00");
    EXPECT_EQ(byNumber[16]->text, "--:--");
    EXPECT_EQ(byNumber[16]->label, "Temps restant");
    // Compared with the program's own constant, so the contact text in the file and the one in the
    // code have to change together.
    EXPECT_EQ(byNumber[29]->text, SUPPORT_CONTACT_FRENCH);
    EXPECT_EQ(byNumber[18]->label, "Fran\xE7"
                                   "ais");
    EXPECT_EQ(byNumber[21]->label, "Espa\xF1ol");
    // Exactly one radio button of the group starts switched on, number 18, the French one.
    for (int radio = 18; radio <= 22; ++radio)
        EXPECT_EQ(byNumber[radio]->intValue, radio == 18 ? 1 : 0) << "radio " << radio;
}

TEST(UirFile, ProductFileHasThePrompt)
{
    PanelDef def;
    ASSERT_EQ(ReadPanel(LOADER_UIR_FILE, 2, kNames, &def, nullptr), 0);
    // Fatal, since the lines below index the first control.
    ASSERT_EQ(def.controls.size(), 1u);
    EXPECT_EQ(def.controls[0].number, 2);
    EXPECT_EQ(def.controls[0].kind, ControlKind::TextBox);
    EXPECT_EQ(def.closeHandler, "Sortir");
}

// Every prefix of the product file, and the file with each byte in turn
// replaced, must give a result, never a crash or an exception.
TEST(UirFile, DamagedFilesNeverCrash)
{
    const std::string text = ReadAll(LOADER_UIR_FILE);
    // With an empty text both loops below would run no step and the test would pass without
    // checking anything.
    ASSERT_FALSE(text.empty());
    // ERR_NO_RESOURCE is allowed because a changed byte can leave valid JSON in which panel 3 is
    // no longer found. The code is returned so that the caller can count acceptances.
    auto check = [](const std::string& t) {
        PanelDef def;
        const int rc = ParsePanel(t, 3, kNames, &def, nullptr);
        EXPECT_TRUE(rc == 0 || rc == ERR_BAD_FILE || rc == ERR_NO_RESOURCE) << rc;
        return rc;
    };
    int accepted = 0;
    // Short of the closing brace (what follows it is only the file's last line end).
    const std::size_t whole = text.find_last_of('}') + 1;
    // Cuts at 0, 7, 14 and so on, which includes the empty text; the strict bound keeps the
    // complete document out, as that one would be accepted.
    for (std::size_t n = 0; n < whole; n += 7)
        accepted += check(text.substr(0, n)) == 0;
    EXPECT_EQ(accepted, 0); // no proper prefix is a whole file
    const char replacements[] = {'\0', '"', '}', '9', '\xFF', '-'};
    for (std::size_t i = 0; i < text.size(); i += 13) {
        std::string t = text;
        // The offsets are multiples of 13 and there are six replacements, so the index moves on by
        // one each time: offset 0 takes entry 0, 13 takes 1, 26 takes 2, and 78 starts again at 0.
        t[i] = replacements[i % sizeof replacements];
        // The code is not compared with anything further: a byte changed inside a label, say a
        // letter turned into '9', can leave a file that is still valid.
        check(t);
    }
}

} // namespace
