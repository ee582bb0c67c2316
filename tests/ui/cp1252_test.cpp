// The Windows-1252 table: every byte survives the trip through Unicode, the
// accented letters of the language texts land on the right bytes, and what the
// code page cannot hold is refused.
#include "ui/cp1252.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace ui::cp1252;

TEST(Cp1252, EveryByteRoundTripsThroughUtf8AndCodePointsAreDistinct)
{
    std::set<char32_t> seen;
    // Byte 0 is left out, which leaves the 255 values 1 to 0xFF. The counter is an int because an
    // unsigned char would wrap from 0xFF to 0 and the loop would not end.
    for (int b = 1; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        std::string back;
        EXPECT_TRUE(FromUtf8(ToUtf8(one), &back)) << "byte " << b;
        EXPECT_EQ(back, one) << "byte " << b;
        EXPECT_EQ(FromUnicode(ToUnicode(static_cast<unsigned char>(b))), b);
        seen.insert(ToUnicode(static_cast<unsigned char>(b)));
    }
    // A set drops duplicates, so two bytes sharing one code point would leave fewer than 255
    // entries even if each passed the checks above.
    EXPECT_EQ(seen.size(), 255u);
}

struct Mapping {
    unsigned char byte;
    char32_t codePoint;
};

// GoogleTest finds this by argument type when it prints a parameter. The cast to int makes 0x41
// print as 65; an unsigned char would print as the letter itself.
void PrintTo(const Mapping& m, std::ostream* os) { *os << "byte " << int(m.byte); }

class Cp1252Table : public ::testing::TestWithParam<Mapping> {};

// Both directions are checked separately, so a table entry that is right one way only still fails.
TEST_P(Cp1252Table, ByteMapsToCodePoint)
{
    EXPECT_EQ(ToUnicode(GetParam().byte), GetParam().codePoint);
    EXPECT_EQ(FromUnicode(GetParam().codePoint), GetParam().byte);
}

// From 0xA0 up the samples have a code point equal to the byte, such as 0xE9. Between 0x80 and
// 0x9F they do not, except for the undefined bytes: 0x80 is 0x20AC, while 0x81 stays 0x0081.
INSTANTIATE_TEST_SUITE_P(Bytes, Cp1252Table,
                         ::testing::Values(Mapping{0x41, U'A'}, Mapping{0x80, 0x20AC}, Mapping{0x82, 0x201A},
                                           Mapping{0x85, 0x2026}, Mapping{0x8A, 0x0160},
                                           Mapping{0x92, 0x2019}, Mapping{0x96, 0x2013},
                                           Mapping{0x9C, 0x0153}, Mapping{0x9F, 0x0178},
                                           Mapping{0xA0, 0x00A0}, Mapping{0xDF, 0x00DF},
                                           Mapping{0xE9, 0x00E9}, Mapping{0xFF, 0x00FF},
                                           // the five bytes the code page leaves undefined
                                           Mapping{0x81, 0x0081}, Mapping{0x8D, 0x008D},
                                           Mapping{0x8F, 0x008F}, Mapping{0x90, 0x0090},
                                           Mapping{0x9D, 0x009D}));

struct Text {
    const char* utf8;
    const char* cp1252;
};

void PrintTo(const Text& t, std::ostream* os) { *os << t.utf8; }

class LanguageLetters : public ::testing::TestWithParam<Text> {};

TEST_P(LanguageLetters, ConvertBothWays)
{
    std::string bytes;
    EXPECT_TRUE(FromUtf8(GetParam().utf8, &bytes));
    EXPECT_EQ(bytes, GetParam().cp1252);
    EXPECT_EQ(ToUtf8(GetParam().cp1252), GetParam().utf8);
}

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// "\xE9" joined to "es" would be read as \xE9E. In "mise \xE0 jour" the space ends the escape, so
// no split is needed.
INSTANTIATE_TEST_SUITE_P(Words, LanguageLetters,
                         ::testing::Values(Text{"être chargées", "\xEAtre charg\xE9"
                                                                 "es"},
                                           Text{"mise à jour", "mise \xE0 jour"},
                                           Text{"Durée", "Dur\xE9"
                                                         "e"},
                                           Text{"Schließen", "Schlie\xDF"
                                                             "en"},
                                           Text{"Übertragung", "\xDC"
                                                               "bertragung"},
                                           Text{"Verfügung", "Verf\xFC"
                                                             "gung"},
                                           Text{"Español", "Espa\xF1ol"}, Text{"operación", "operaci\xF3n"},
                                           Text{"Français", "Fran\xE7"
                                                            "ais"},
                                           Text{"l'opération", "l'op\xE9ration"},
                                           Text{"€ – …", "\x80 \x96 \x85"}));

struct Refused {
    // Becomes the end of the test's name, so it has to be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    std::string utf8;
    // What the output holds although the call returns false: the convertible characters are kept
    // and '?' stands where the others were.
    std::string replaced;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class Cp1252Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Cp1252Refuses, OutsideTheCodePageOrNotUtf8)
{
    std::string bytes;
    EXPECT_FALSE(FromUtf8(GetParam().utf8, &bytes));
    EXPECT_EQ(bytes, GetParam().replaced);
}

// A bad sequence gives one '?' and not one for each of its bytes: the four bytes of
// "beyond_unicode" become a single '?', as do the two of "overlong_slash". Conversion goes on
// after it, so "\x80x" gives "?x".
INSTANTIATE_TEST_SUITE_P(Inputs, Cp1252Refuses,
                         ::testing::Values(Refused{"check_mark", "a\u2713b", "a?b"},
                                           Refused{"cjk", "\u4E2D", "?"}, Refused{"truncated", "a\xC3", "a?"},
                                           Refused{"lone_continuation", "\x80x", "?x"},
                                           Refused{"overlong_slash", "\xC0\xAF", "?"},
                                           Refused{"surrogate", "\xED\xA0\x80", "?"},
                                           Refused{"beyond_unicode", "\xF4\x90\x80\x80", "?"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
