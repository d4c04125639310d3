// UTF-8 lines and texts in the matcher: which lines count as UTF-8, the
// class each character takes, and the positions the line decision reports,
// which must be those of the same line written in code page 437.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/classes.h"
#include "match/line.h"
#include "match/scan.h"
#include "match/utf8.h"
#include "tests/matcher_helpers.h"

namespace {

// The units of a search text without letters of its own.
const UnitMap& no_own_letters() {
    static const UnitMap map = [] {
        UnitMap m;
        start_unit_map(m);
        return m;
    }();
    return map;
}

// Units of `text`, or "-" when it is not a UTF-8 line.
std::string units_of(const std::string& text, const UnitMap& map = no_own_letters()) {
    std::vector<char> units(text.size() + 1);
    const int n = utf8_units(text.data(), static_cast<int>(text.size()), map, units.data());
    return n < 0 ? std::string("-") : std::string(units.data(), static_cast<size_t>(n));
}

int position_of(const std::string& line, const Pattern& pattern) {
    std::vector<char> units(line.size() + 1);
    return match_line(line.data(), static_cast<int>(line.size()), units.data(), pattern,
                      test_scratch)
        .position;
}

} // namespace

TEST(Utf8Units, TakesOnlyValidTextWithAMultiByteCharacter) {
    const struct {
        std::string text;
        std::string units; // "-": not a UTF-8 line, matched as code page 437
    } cases[] = {
        {"", "-"},
        {"plain ascii", "-"},
        {"\x82volution", "-"},      // code page 437 é: a lone continuation byte
        {"caf\xC3\xA9", "caf\x82"}, // é
        {"\xC3\xA9t\xC3\xA9", "\x82t\x82"},
        {"a\xC3", "-"}, // cut in the middle of a character
        {"\xC3"
         "a",
         "-"},             // lead without its continuation
        {"\xC0\xA9", "-"}, // overlong forms
        {"\xE0\x81\xA9", "-"},
        {"\xF0\x80\x80\xA9", "-"},
        {"\xED\xA0\x80", "-"},     // a surrogate
        {"\xF4\x90\x80\x80", "-"}, // above U+10FFFF
        {"\xF5\x80\x80\x80", "-"},
        {"\xFF", "-"},
        {"\xE2\x82\xAC", "\xFE"},           // €: no class
        {"\xF0\x9F\x98\x80 ok", "\xFE ok"}, // four bytes, one character
        {"\xEF\xBF\xBF", "\xFE"},           // U+FFFF is a character like another
        {"\xF4\x8F\xBF\xBF", "\xFE"},       // U+10FFFF
        {"x\xC2\xA0y", "x\xFEy"},           // no-break space: not a space of the scan
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text));
        EXPECT_EQ(shown(units_of(test.text)), shown(test.units));
    }
}

TEST(Utf8Units, FoldsAccentedLettersLikeTheirSmallPlainForm) {
    // Each character, then the letter whose class it takes ("" for none).
    const struct {
        const char* character;
        const char* letter;
    } cases[] = {
        {"É", "e"},
        {"é", "e"},
        {"È", "e"},
        {"è", "e"},
        {"Ê", "e"},
        {"Ë", "e"},
        {"ě", "e"},
        {"À", "a"},
        {"Á", "a"},
        {"Â", "a"},
        {"Ã", "a"},
        {"Ä", "a"},
        {"Å", "a"},
        {"ą", "a"},
        {"Ì", "i"},
        {"Î", "i"},
        {"İ", "i"},
        {"Ô", "o"},
        {"Õ", "o"},
        {"ő", "o"},
        {"Ǿ", "o"},
        {"Ù", "u"},
        {"Û", "u"},
        {"ű", "u"},
        {"ǖ", "u"},
        {"Ç", "c"},
        {"č", "c"},
        {"Ñ", "n"},
        {"ń", "n"},
        {"ş", "s"},
        {"Š", "s"},
        {"ř", "r"},
        {"Ý", "y"},
        {"ÿ", "y"},
        {"Ÿ", "y"},
        {"ğ", "g"},
        {"ď", "d"},
        {"ľ", "l"},
        {"ţ", "t"},
        {"Ø", "o"},
        {"ø", "o"},
        {"Ł", "l"},
        {"ł", "l"},
        {"Đ", "d"},
        {"đ", "d"},
        {"Ħ", "h"},
        {"ħ", "h"},
        {"Ŧ", "t"},
        {"ŧ", "t"},
        {"ƀ", "b"},
        // No class: letters without one in code page 437 or its table, and
        // the bases j, k, w, z.
        {"ß", ""},
        {"æ", ""},
        {"Æ", ""},
        {"Ð", ""},
        {"Þ", ""},
        {"ı", ""},
        {"ĳ", ""},
        {"ĵ", ""},
        {"ķ", ""},
        {"ŵ", ""},
        {"ž", ""},
        {"Ź", ""},
        {"α", ""},
        {"Ω", ""},
        {"я", ""},
        {"½", ""},
        {"×", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.character);
        const std::string units = units_of(test.character);
        ASSERT_EQ(units.size(), 1u) << shown(units);
        const ClassMask expected = *test.letter ? class_mask(*test.letter) : 0;
        EXPECT_EQ(class_mask(units[0]), expected);
    }
}

TEST(MatchLine, ReportsUtf8LinesAtTheCharacterPositionsOfTheWorkedExamples) {
    const struct {
        const char* text;
        const char* line;
        int position; // in characters; -1: not reported
    } cases[] = {
        {"assembly", "Assemblée des parts", 0}, // é for y
        {"assembly", "l'àsembly of parts", 2},
        {"Elizabeth", "ÉLIZABETH the first", 0},
        {"Elizabeth", "Queen Élisabet II", 6},
        {"Elizabeth", "la reine Élisabeth", 9},
        {"Elisabeth", "ÉLIZABETH", 0},
        {"évolution", "ÉVOLUTION", 0},
        {"évolution", "Évolution des espèces", 0},
        {"évolution", "evolution des especes", 0}, // a UTF-8 text, an ASCII line
        {"évolution", "involution", 2},
        {"évolution", "l'évolution", 2},    // exact
        {"évolution", "ÀÀ l'évolution", 5}, // exact, at byte 7
        {"évolution", "ÀÀ ÈVÔLÜTÌÖN", 3},   // capitals code page 437 lacks
        {"évolution", "ÀÀÀÀ involution", 7},
        {"évolution", "\x82volution", 0}, // a code page 437 line for a UTF-8 text
        {"\x82volution", "Évolution", 0}, // and the other way round
        {"a", "xyž", 2},                  // ž has no class, like z
        {"a", "bçd", -1},
        {"hello", "y\tèllox", 1},
        {"hello", "y èllox", -1},
        {"hello", "hèll. hèll.", 6},
        {"program", "ɐɐɐɐɐɐɐ progran", 8},
        {"program", "prggràm rpogram", 9},
        {"łódź", "Lodz", 0},
        {"Øresund", "oresund bridge", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text) + " in " + shown(test.line));
        EXPECT_EQ(position_of(test.line, make_pattern(test.text)), test.position);
    }
}

TEST(MatchLine, Utf8AndCodePage437FormsOfALineReportTheSamePositions) {
    // Characters both encodings have: {code page 437 byte, UTF-8}. Their
    // code page 437 bytes are all continuation bytes of UTF-8, so that no
    // code page 437 form is UTF-8 by chance (as ß then é would be).
    const struct {
        const char* cp437;
        const char* utf8;
    } alphabet[] = {
        {"a", "a"},    {"e", "e"},    {"l", "l"},    {"n", "n"},    {"o", "o"},    {"s", "s"},
        {"t", "t"},    {"z", "z"},    {"E", "E"},    {" ", " "},    {".", "."},    {"\t", "\t"},
        {"\x82", "é"}, {"\x8A", "è"}, {"\x90", "É"}, {"\x88", "ê"}, {"\x84", "ä"}, {"\x8E", "Ä"},
        {"\x94", "ö"}, {"\x99", "Ö"}, {"\xA4", "ñ"}, {"\x87", "ç"}, {"\x9C", "£"}, {"\x91", "æ"},
    };
    constexpr int letters = sizeof alphabet / sizeof alphabet[0];
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> pick(0, letters - 1);
    std::uniform_int_distribution<int> text_length(1, 14);
    std::uniform_int_distribution<int> line_length(1, 60);
    int reported = 0;
    for (int i = 0; i < 400; ++i) {
        std::string text_cp437, text_utf8;
        for (int n = text_length(random); n > 0; --n) {
            const int c = pick(random);
            text_cp437 += alphabet[c].cp437;
            text_utf8 += alphabet[c].utf8;
        }
        // One pattern for both forms: prepared once per text, as a run does.
        const Pattern cp437_pattern = make_pattern(text_cp437);
        const Pattern utf8_pattern = make_pattern(text_utf8);
        for (int j = 0; j < 20; ++j) {
            std::string line_cp437, line_utf8;
            const int n = line_length(random);
            for (int k = 0; k < n; ++k) {
                const int c = pick(random);
                line_cp437 += alphabet[c].cp437;
                line_utf8 += alphabet[c].utf8;
            }
            // Lines come trimmed to the search.
            const auto trimmed = [](const std::string& s) {
                const size_t first = s.find_first_not_of(" \t");
                if (first == std::string::npos)
                    return std::string();
                return s.substr(first, s.find_last_not_of(" \t") - first + 1);
            };
            line_cp437 = trimmed(line_cp437);
            line_utf8 = trimmed(line_utf8);
            SCOPED_TRACE(shown(text_utf8) + " in " + shown(line_utf8));
            const int expected = position_of(line_cp437, cp437_pattern);
            ASSERT_EQ(position_of(line_utf8, utf8_pattern), expected);
            reported += expected >= 0;
        }
    }
    // Both outcomes must have been seen often.
    EXPECT_GT(reported, 800) << reported;
    EXPECT_LT(reported, 7200) << reported;
}

TEST(Utf8Offsets, CountCharactersNotBytes) {
    const std::string line = "aé€😀b";
    const int length = static_cast<int>(line.size());
    const int starts[] = {0, 1, 3, 6, 10, 11};
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(utf8_offset(line.data(), length, index), starts[index]) << index;
    EXPECT_EQ(utf8_offset(line.data(), length, 99), length);
    const int holder[] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4};
    for (int offset = 0; offset < length; ++offset)
        EXPECT_EQ(utf8_index(line.data(), offset), holder[offset]) << offset;
}
