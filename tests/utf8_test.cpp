// UTF-8 lines and texts in the matcher: which lines count as UTF-8, the
// class each character takes, and the positions the line decision reports,
// which must be those of the same line written in code page 437.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/kernels.h"
#include "match/line.h"
#include "match/scan/scan.h"
#include "match/units/classes.h"
#include "match/units/classes_table.h"
#include "match/units/utf8.h"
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
        EXPECT_EQ(is_utf8_text(test.text.data(), static_cast<int>(test.text.size())),
                  test.units != "-");
    }
    // The test without units agrees, on characters of three bytes taken at
    // once and after runs of ASCII longer than a word.
    for (const std::string text : {
             "\xE3\x81",
             "\xE3\x81\x61", // "a" written as an escape: no literals joined
             "\xE3\x61\x81",
             "\xE3\x81\x82",
             "\xEE\x80\x80",
             "\xEF\xBF\xBD",
             "\xED\x9F\xBF",
             "\xE0\xA0\x80",
             "\xE3\x81\x82\xFF",
             "\xE3\x81\x82\x82",
             "abcdefghij\xC3",
             "abcdefghij\xC3\xA9",
             "\xC3\xA9\x61\x62\x63\x64\x65\x66ghijklmnopq\xE3\x81\x82",
             "\xC3\xA9\x61\x62\x63\x64\x65\x66ghijklmnopq\x81",
             "\xE6\x96\x87\xF0\x9F\x98\x80\xE6\x96",
             // 16 bytes and more: whole characters, one cut at the 16th byte
             // or across it, a continuation too many, a surrogate, an
             // overlong form.
             "\xE6\x96\x87\xE3\x81\x82 a\xE6\x96\x87\xE3\x81\x82\xE6\x96\x87\xE3\x81\x82",
             "\xE6\x96\x87\xE3\x81\x82 ab\xE6\x96\x87\xE3\x81\x82\xE6\x96\x87",
             "\xE6\x96\x87\xE3\x81\x82 ab\xE6\x96\x87\xE3\x81\x82\xE6\x96",
             "\xE6\x96\x87\xE3\x81\x82 abc\xE6\x96\x87\xE3\x81\x82\xE6",
             "\xE6\x96\x87\xE3\x81\x82 abc\xE6\x96\x87\xE3\x81\x82\xE6\x96\x87",
             "\xE6\x96\x87\xE3\x81\x82 ab\xE6\x96\x87\xE3\x81\x82\x81xyz",
             "\xE6\x96\x87\xE3\x81\x82 ab\xED\xA0\x80\xE3\x81\x82xyzw",
             "\xE6\x96\x87\xE3\x81\x82 ab\xED\x9F\xBF\xE3\x81\x82xyzw",
             "\xE6\x96\x87\xE3\x81\x82 ab\xE0\x81\xA9\xE3\x81\x82xyzw",
             "\xC3\xA9\xE6\x96\x87\xE3\x81\x82 ab\xE6\x96\x87\xE3\x81\x82\xE6\x96\x87",
             "\xE6\x96\x87\xE3\x81\x82 a\xE6\x96\x87\xE3\x81\x82\xE6\x96\x87\xE3\x81\xC3",
         }) {
        SCOPED_TRACE(shown(text));
        EXPECT_EQ(is_utf8_text(text.data(), static_cast<int>(text.size())), units_of(text) != "-");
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
        const ClassMask expected = *test.letter ? char_class_table[to_uchar(*test.letter)] : 0;
        EXPECT_EQ(char_class_table[to_uchar(units[0])], expected);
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

namespace {

// The forms of utf8_text_index and utf8_offset the processor runs: 16 bytes
// a step, and 32 with AVX2.
struct LineForm {
    const char* name;
    int (*text_index)(const char* text, int length, int offset);
    int (*text_offset)(const char* text, int length, int index);
};
std::vector<LineForm> line_forms() {
    std::vector<LineForm> forms = {{"16 bytes", utf8_text_index, utf8_offset}};
    if (can_run(KernelForm::avx2)) {
        const MatchKernels avx2 = match_kernels_of(KernelForm::avx2);
        forms.push_back({"AVX2", avx2.text_index, avx2.text_offset});
    }
    return forms;
}

} // namespace

TEST(Utf8Offsets, AgreeWithDecodingEachCodePointOnMixedLines) {
    // ASCII runs shorter and longer than a word, letters of two, three and
    // four bytes, kana and kanji, and combining marks of two, three and four
    // bytes (U+0301, U+3099, U+0941, U+1D167); runs of kana, kanji, hangul
    // and punctuation longer than 16 bytes, and the marks of three bytes
    // whose lead bytes those share (U+20D7, U+302A, U+A66F, U+FE00).
    const std::string pieces[] = {"日本語の文字列、ファイル。",
                                  "가파일“（）”",
                                  "\xE2\x83\x97",
                                  "\xE3\x80\xAA",
                                  "\xEA\x99\xAF",
                                  "\xE3\x82\x9A",
                                  "\xEF\xB8\x80",
                                  "a",
                                  "abcdefghijk",
                                  "\xC3\xA9",
                                  "\xCC\x81",
                                  "\xE3\x83\x95",
                                  "\xE3\x82\xA1",
                                  "\xE3\x82\x99",
                                  "\xE6\x96\x87",
                                  "\xE0\xA5\x81",
                                  "\xF0\x9F\x98\x80",
                                  "\xF0\x9D\x85\xA7",
                                  " "};
    const std::vector<LineForm> forms = line_forms();
    std::mt19937 random(28);
    for (int round = 0; round < 400; ++round) {
        std::string line;
        for (int n = static_cast<int>(random() % 40) + 1; n > 0; --n)
            line += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(shown(line));
        const int length = static_cast<int>(line.size());
        // Each byte's character, and where each character starts.
        std::vector<int> holder, starts;
        for (int i = 0; i < length;) {
            std::uint32_t code = static_cast<unsigned char>(line[i]);
            const int size = code < 0x80 ? 1 : utf8_decode(line.data() + i, length - i, code);
            ASSERT_GT(size, 0);
            if (i == 0 || !is_combining_mark(code))
                starts.push_back(i);
            holder.insert(holder.end(), static_cast<size_t>(size),
                          static_cast<int>(starts.size()) - 1);
            i += size;
        }
        const int characters = static_cast<int>(starts.size());
        for (const LineForm& form : forms) {
            for (int index = 0; index < characters; ++index)
                ASSERT_EQ(form.text_offset(line.data(), length, index), starts[index])
                    << form.name << " at " << index;
            // Past the last character, up to past the last code point: a
            // line of marks has more code points than characters.
            for (int index = characters; index <= length; ++index)
                ASSERT_EQ(form.text_offset(line.data(), length, index), length)
                    << form.name << " at " << index;
        }
        for (int offset = 0; offset < length; ++offset) {
            ASSERT_EQ(utf8_index(line.data(), offset), holder[offset]) << offset;
            // A line of ASCII alone is not a UTF-8 line.
            ASSERT_EQ(utf8_text_index(line.data(), length, offset),
                      is_utf8_text(line.data(), length) ? holder[offset] : -1)
                << offset;
        }
    }
}

namespace {

// The index of the character that holds a byte, of a line that is UTF-8,
// as the check of the line and the count of its characters give it apart;
// -1 for a line that is not.
int index_apart(const std::string& line, int offset) {
    const int length = static_cast<int>(line.size());
    return is_utf8_text(line.data(), length) ? utf8_index(line.data(), offset) : -1;
}

} // namespace

TEST(Utf8Offsets, TheIndexOfAUtf8LineIsTheCheckAndTheCountApart) {
    const struct {
        const char* line;
        int offset;
        int index; // -1: not a UTF-8 line
    } cases[] = {
        {"ascii only, longer than sixteen bytes", 20, -1},
        {"caf\xC3\xA9 au lait", 6, 5},                                // two bytes
        {"\xCE\xB1\xCE\xB2\xD0\xB4\xD0\xB0 x", 8, 4},                 // Greek, Cyrillic
        {"\xE6\x96\x87\xE5\xAD\x97\xE5\x88\x97 x", 6, 2},             // three
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 x", 4, 1},                 // four
        {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 x", 3, 1},             // hangul, ED below surrogates
        {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D x", 9, 2}, // a mark
        {"\xE3\x83\x95\xE3\x82\x99\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", 6, 1},
        {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB", 0, 0},        // at the start
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83\x95\xE3\x82\xA1", 32, 30}, // at the end
        {"\x82volution, code page 437", 0, -1},
        {"\xE3\x83\x95\xE3\x82\xA1 cut at the end \xE3\x83", 6, -1},
        {"\xE3\x83\x95 a surrogate \xED\xA0\x80 after the offset", 0, -1},
        {"\xE3\x83\x95 overlong \xE0\x81\xA9 after the offset", 0, -1},
        {"\xE3\x83\x95 a continuation too many \x81 after it", 0, -1},
        {"\xE3\x83\x95 a lead without continuation \xC3 after it", 0, -1},
        {"\xE3\x83\x95 above U+10FFFF \xF4\x90\x80\x80 after it", 0, -1},
        {"\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x83", 0, -1},
        // Cut at the end of a line that ends a 32-byte step.
        {"\xE3\x83\x95xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83", 0, -1},
        {"\xE3\x83\x95xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xF0\x9F\x98", 0,
         -1},
        {"\xE3\x83\x95xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3", 0, -1},
        {"\xE3\x83\x95xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83\x95", 0,
         0},
        // ASCII up to and across a step, then one other character.
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\xA9", 32, 32},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\xA9yy", 3, 3},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83\x95", 0, 0},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xCE\xB1", 62, 62},
        // Across the 32-byte steps: a mark, a cut, a hit at their edges.
        {"\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95"
         "\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95\xE3\x83\x95\xE3\x82\x99x",
         33, 10},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83\x95\xE3\x83\x95", 33, 31},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE3\x83\x95\xE3\x83", 31, -1},
        {"\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87"
         "\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87\xE6\x96\x87",
         32, 10},
    };
    const std::vector<LineForm> forms = line_forms();
    for (const auto& test : cases) {
        const std::string line = test.line;
        SCOPED_TRACE(shown(line));
        const int length = static_cast<int>(line.size());
        for (const LineForm& form : forms)
            EXPECT_EQ(form.text_index(line.data(), length, test.offset), test.index) << form.name;
        EXPECT_EQ(index_apart(line, test.offset), test.index);
    }
    // Random lines of whole characters and broken bytes, across 16- and
    // 32-byte steps and their ends, at every offset.
    const std::string pieces[] = {"a",
                                  "abcdefghijklmnopq",
                                  "\xC3\xA9",
                                  "\xCE\xB1",
                                  "\xD0\xB4",
                                  "\xCC\x81",
                                  "\xD7\x90",
                                  "\xE3\x83\x95",
                                  "\xE3\x82\x99",
                                  "\xE3\x80\x82",
                                  "\xE3\x80\xAA",
                                  "\xE6\x96\x87",
                                  "\xED\x9F\xBF",
                                  "\xEA\xB0\x80",
                                  "\xEA\x99\xAF",
                                  "\xEF\xBC\x81",
                                  "\xEF\xB8\x80",
                                  "\xE2\x80\x9C",
                                  "\xE2\x83\x97",
                                  "\xE0\xB8\x81",
                                  "\xE1\xBA\xA1",
                                  "\xF0\x9F\x98\x80",
                                  "\xF4\x8F\xBF\xBF",
                                  "\xDF\x80",
                                  "\xE0\xA0\x80"};
    const std::string broken[] = {"\x81",
                                  "\xC1\xBF",
                                  "\xE0\x9F\xBF",
                                  "\xF4\x90\x80\x80",
                                  "\xF0\x8F\xBF\xBF",
                                  "\xC3",
                                  "\xE3\x83",
                                  "\xED\xA0\x80",
                                  "\xE0\x81\xA9",
                                  "\xC0\xA9",
                                  "\xF5\x80\x80\x80",
                                  "\xFF",
                                  "\xF0\x80\x80\xA9"};
    std::mt19937 random(2828);
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        for (int n = static_cast<int>(random() % 30) + 1; n > 0; --n)
            line += pieces[random() % std::size(pieces)];
        if (random() % 3 == 0) {
            const std::string& bad = broken[random() % std::size(broken)];
            line.insert(random() % (line.size() + 1), bad);
        }
        if (random() % 5 == 0)
            line.resize(random() % line.size() + 1); // cut anywhere
        SCOPED_TRACE(shown(line));
        const int length = static_cast<int>(line.size());
        for (int offset = 0; offset < length; ++offset)
            for (const LineForm& form : forms)
                ASSERT_EQ(form.text_index(line.data(), length, offset), index_apart(line, offset))
                    << form.name << " at " << offset;
    }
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

namespace {

// The slots of the characters of `line` as a search for `text` reads them.
std::vector<int> slots_for(const Pattern& pattern, const std::string& line) {
    std::vector<char> units(line.size() + 1);
    int n = utf8_units(line.data(), static_cast<int>(line.size()), pattern.units, units.data());
    if (n < 0)
        n = cp437_units(line.data(), static_cast<int>(line.size()), units.data());
    const char* read = n >= 0 ? units.data() : line.data();
    n = n >= 0 ? n : static_cast<int>(line.size());
    std::vector<int> slots;
    for (int i = 0; i < n; ++i)
        slots.push_back(slot(read[i]));
    return slots;
}

// True when `b`, read in a search for `a`, is the same characters as `a`.
bool same_characters(const std::string& a, const std::string& b) {
    const Pattern pattern = make_pattern(a);
    const std::string text(pattern.text, static_cast<size_t>(pattern.length));
    std::vector<int> own;
    for (char c : text)
        own.push_back(slot(c));
    return own == slots_for(pattern, b);
}

} // namespace

TEST(Utf8Units, EveryScriptFoldsAsItsReadersExpect) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Москва", "МОСКВА", true}, {"Москва", "москва", true}, {"москва", "ΑΘΗΝΑ", false},
        {"ά", "Ά", true},           {"ά", "α", true},           {"Σ", "σ", true},
        {"σ", "ς", true},           {"α", "a", false},          {"ё", "е", true},
        {"й", "и", true},           {"и", "ш", false},          {"ễ", "ê", true},
        {"ễ", "e", true},           {"ơ", "o", true},           {"đ", "d", true},
        {"ı", "i", false}, // dotless i is a letter of its own
        {"Ａ", "a", true}, // fullwidth
        {"ǿ", "o", true},           {"İ", "i", true},           {"北", "南", false},
        {"が", "か", true},         {"e\xCC\x81", "é", true}, // e and a combining acute
        {"한", "항", false},        {"٣", "3", true},         // Arabic-Indic three
        {"३", "3", true},                                     // Devanagari three
        {"ß", "ss", false},         {"ß", "·", true}, // ß has no class, as in code page 437
        {"ø", "o", true},           {"ł", "l", true},           {"ħ", "h", true},
        {"ƀ", "b", true},           {"ɨ", "i", true},           {"ƶ", "z", true},
        {"𝐀", "a", true},                                    // four bytes, folded to a Latin letter
        {"𠀀", "𠀀", true},                                  // four bytes, a letter of its own
        {"𠀀", "𠀁", false},        {"\xCD\xB8", "·", true}, // U+0378, unassigned: no class
        {"Ⅻ", "·", true},                                    // a number that is no letter: no class
        {"ा", "ा", true}, // a spacing mark is a letter of its own
        {"ा", "·", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.a) + " and " + test.b);
        EXPECT_EQ(same_characters(test.a, test.b), test.same);
        EXPECT_EQ(same_characters(test.b, test.a), test.same);
    }
}

TEST(Utf8Units, CombiningMarksBelongToTheCharacterBeforeThem) {
    const struct {
        std::string text;
        std::string units;
    } cases[] = {
        {"e\xCC\x81t\xC3\xA9", "et\x82"}, // é decomposed, é composed
        {"\xCC\x81"
         "abc",
         "\xFE"
         "abc"}, // at the start: a character without a class
        {"\xCC\x81\xCC\x82"
         "a",
         "\xFE"
         "a"}, // and the next mark is its own
        {"a \xCC\x81"
         "b",
         "a b"},                      // after a blank: part of the blank
        {"\xCC\x81\xCC\x81", "\xFE"}, // marks only
        {"\xD7\xA9\xD6\xB8\xD7\x9C", std::string(2, static_cast<char>(other_letter_unit))},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text));
        EXPECT_EQ(shown(units_of(test.text)), shown(test.units));
    }
    // Offsets and indexes count a character with its marks as one.
    const std::string line = "e\xCC\x81x\xD7\xA9\xD6\xB8\xD6\xBC.";
    const int length = static_cast<int>(line.size());
    const int starts[] = {0, 3, 4, 10, 11};
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(utf8_offset(line.data(), length, index), starts[index]) << index;
    const int holder[] = {0, 0, 0, 1, 2, 2, 2, 2, 2, 2, 3};
    for (int offset = 0; offset < length; ++offset)
        EXPECT_EQ(utf8_index(line.data(), offset), holder[offset]) << offset;
    EXPECT_EQ(utf8_characters(line.data(), length), 4);
    EXPECT_EQ(utf8_characters("\xCC\x81\xCC\x81", 4), 1);
}

TEST(Utf8Units, TheTextsLettersOfTheirOwnAreCountedOnce) {
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += i % 2 == 0 ? "\xD0\x96" : "\xE4\xB8\x80"; // two letters, 80 times
    const Pattern pattern = make_pattern(text);
    EXPECT_EQ(pattern.units.own_count, 2);
    EXPECT_EQ(pattern.length, 80);
    // Eighty distinct letters fit; none of them is the letter of another.
    std::string distinct;
    for (int i = 0; i < 80; ++i) {
        const std::uint32_t code = 0x4E00 + static_cast<std::uint32_t>(i);
        distinct += static_cast<char>(0xE0 | code >> 12);
        distinct += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        distinct += static_cast<char>(0x80 | (code & 0x3F));
    }
    const Pattern all = make_pattern(distinct);
    EXPECT_EQ(all.units.own_count, 80);
    EXPECT_FALSE(same_characters(distinct, "\xE4\xB8\x81" + distinct.substr(3)));
    EXPECT_TRUE(same_characters(distinct, distinct));
}

namespace {

// Characters in their composed and decomposed forms, in lower and upper
// case: {composed, decomposed, upper case composed}.
const struct {
    const char* composed;
    const char* decomposed;
    const char* upper;
} forms[] = {
    {"é", "e\xCC\x81", "É"},
    {"ễ", "e\xCC\x82\xCC\x83", "Ễ"},
    {"й", "\xD0\xB8\xCC\x86", "Й"},
    {"ё", "\xD0\xB5\xCC\x88", "Ё"},
    {"ά", "\xCE\xB1\xCC\x81", "Ά"},
    {"ǿ", "\xC3\xB8\xCC\x81", "Ǿ"},
    {"ñ", "n\xCC\x83", "Ñ"},
    {"я", "я", "Я"},
    {"ω", "ω", "Ω"},
    {"σ", "σ", "Σ"},
    {"ж", "ж", "Ж"},
    {"a", "a", "A"},
    {"s", "s", "S"},
    {"が", "\xE3\x81\x8B\xE3\x82\x99", "が"},
    {"北", "北", "北"},
    {" ", " ", " "},
    {".", ".", "."},
};

} // namespace

// A line and its decomposed form, and a line in upper and in lower case,
// give the same report positions, counted in characters.
TEST(MatchLine, DecomposedAndUpperCaseLinesReportAsTheirComposedForm) {
    constexpr int count = sizeof forms / sizeof forms[0];
    std::mt19937 random(1224);
    std::uniform_int_distribution<int> pick(0, count - 1);
    int reported = 0, compared = 0;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n)
            text += forms[pick(random)].composed;
        const Pattern pattern = make_pattern(text);
        for (int j = 0; j < 20; ++j) {
            std::string composed, decomposed, upper;
            for (int n = 1 + static_cast<int>(random() % 40); n > 0; --n) {
                const auto& f = forms[pick(random)];
                composed += f.composed;
                decomposed += f.decomposed;
                upper += f.upper;
            }
            if (random() % 2 == 0) { // the text planted, now and then
                composed += text;
                decomposed += text;
                upper += text;
            }
            const auto trimmed = [](const std::string& s) {
                const size_t first = s.find_first_not_of(' ');
                if (first == std::string::npos)
                    return std::string();
                return s.substr(first, s.find_last_not_of(' ') - first + 1);
            };
            // The exact test stays byte for byte: where it decides the forms
            // apart, they may be reported apart.
            const auto exact_at = [&text](const std::string& line) {
                const size_t at = line.find(text);
                return at == std::string::npos ? -1 : utf8_index(line.data(), static_cast<int>(at));
            };
            SCOPED_TRACE(text + " in " + composed);
            const std::string line = trimmed(composed);
            const int expected = position_of(line, pattern);
            for (const std::string& other : {trimmed(decomposed), trimmed(upper)}) {
                if (exact_at(other) == exact_at(line)) {
                    ASSERT_EQ(position_of(other, pattern), expected) << other;
                    ++compared;
                }
            }
            reported += expected >= 0;
        }
    }
    EXPECT_GT(reported, 1500) << reported;
    EXPECT_LT(reported, 5800) << reported;
    EXPECT_GT(compared, 10000) << compared;
}

// A line whose characters read as the text's (other kana, another letter
// case) without its bytes reports where the scan of its units settles: the
// last such place where there are several, and a window nearer than none
// where there is none. Lines of a few forms of each character, drawn at
// random, and a table of the ones that tell first from last.
TEST(MatchLine, ALineHoldingTheTextInOtherFormsReportsWhereItsScanSettles) {
    const auto scanned_at = [](const std::string& line, const Pattern& pattern) {
        std::vector<char> units(line.size() + 1);
        const int n =
            utf8_units(line.data(), static_cast<int>(line.size()), pattern.units, units.data());
        return n < 0 ? -2 : scan_windows(units.data(), n, pattern, test_scratch);
    };
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"ふぁいる", "ファイル"},           {"ふぁいる", "ファイルとﾌｧｲﾙ"},
        {"ふぁいる", "ファイル ファイ"},    {"ふぁいる", "ファイ ル ファイル"},
        {"ふぁいる", "ﾌｧｲﾙファイルファイ"}, {"ふぁいる", "ファイ\u0301ル"},
        {"москва", "Москва и МОСКВА"},      {"москва", "МОСКВА, Моск"},
        {"ガイド", "カ\u3099イド ガイド"},  {"évolution", "Évolution ÉVOLUTION"},
    };
    for (const auto& c : cases) {
        const Pattern pattern = make_pattern(c.text);
        SCOPED_TRACE(std::string(c.text) + " in " + c.line);
        const int expected = scanned_at(c.line, pattern);
        ASSERT_GE(expected, 0);
        EXPECT_EQ(position_of(c.line, pattern), expected);
    }
    const char* const pieces[] = {"ファ", "ふぁ", "ﾌｧ", "イ", "い", "ｲ", "ル",
                                  "る",   "ﾙ",    "ー", "日", "a",  "ァ"};
    std::mt19937 random(1226);
    const Pattern pattern = make_pattern("ふぁいる");
    int held = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "日";
        for (int n = 1 + static_cast<int>(random() % 14); n > 0; --n)
            line += pieces[random() % 13];
        if (line.find("ふぁいる") != std::string::npos)
            continue; // the exact test decides it
        const int expected = scanned_at(line, pattern);
        SCOPED_TRACE(line);
        ASSERT_EQ(position_of(line, pattern), expected);
        held += expected >= 0;
    }
    EXPECT_GT(held, 300) << held;
}
