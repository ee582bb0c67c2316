// The "__" shortcut marker in the toolkit's notation, and line breaks in the log.
#include "ui/labels.h"

#include <gtest/gtest.h>

namespace {

using namespace ui::labels;

struct LabelCase {
    const char* label;
    const char* mnemonic;
    const char* plain;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << '"' << c.label << '"'; }

class Mnemonic : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Mnemonic, MarkerBecomesAmpersandAndAmpersandIsDoubled)
{
    EXPECT_EQ(ToMnemonic(GetParam().label), GetParam().mnemonic);
    EXPECT_EQ(StripMarker(GetParam().label), GetParam().plain);
}

// The marker counts only when a character follows it, so "end__" is left alone. With three
// underscores the last two are the marker and the first is text: "___A" gives "_&A". An ampersand
// of the text is doubled, so "__R&D" gives "&R&&D" while its plain form keeps one.
INSTANTIATE_TEST_SUITE_P(
    Labels, Mnemonic,
    ::testing::Values(LabelCase{"__Quitter", "&Quitter", "Quitter"}, LabelCase{"S__top", "S&top", "Stop"},
                      LabelCase{"__Esci", "&Esci", "Esci"},
                      LabelCase{"Save & Exit", "Save && Exit", "Save & Exit"},
                      LabelCase{"__R&D", "&R&&D", "R&D"}, LabelCase{"no marker", "no marker", "no marker"},
                      LabelCase{"", "", ""}, LabelCase{"a_b", "a_b", "a_b"},
                      LabelCase{"end__", "end__", "end__"}, LabelCase{"___A", "_&A", "_A"},
                      LabelCase{"Boot : On - COM3 d\xE9tect\xE9", "Boot : On - COM3 d\xE9tect\xE9",
                                "Boot : On - COM3 d\xE9tect\xE9"}));

struct Breaks {
    const char* in;
    const char* out;
};

// A fixed word, which keeps the carriage returns and line feeds of the cases out of the test
// output.
void PrintTo(const Breaks&, std::ostream* os) { *os << "text"; }

class LineBreaks : public ::testing::TestWithParam<Breaks> {};

TEST_P(LineBreaks, CarriageReturnsBecomeLineBreaks)
{
    EXPECT_EQ(NormaliseLineBreaks(GetParam().in), GetParam().out);
}

// "\r\n" is one break, but "\n\r" is two, since the '\r' has no '\n' after it. In "\r\r\n" the
// first '\r' stands alone and the second pairs with the '\n', which gives "\n\n".
INSTANTIATE_TEST_SUITE_P(Texts, LineBreaks,
                         ::testing::Values(Breaks{"START OK\r\n", "START OK\n"}, Breaks{"a\rb", "a\nb"},
                                           Breaks{"a\n\rb", "a\n\nb"}, Breaks{"\r\r\n", "\n\n"},
                                           Breaks{"plain\n", "plain\n"}, Breaks{"", ""}, Breaks{"\r", "\n"}));

} // namespace
