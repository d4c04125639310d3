// The matcher on its own: the class table, the signatures, the bounded
// distance against the plain recursion, and the window scan against a plain
// scan that recomputes every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "match/exact.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/line.h"
#include "match/scan/batch.h"
#include "match/scan/scan.h"
#include "match/units/classes.h"
#include "match/units/classes_table.h"
#include "tests/matcher_helpers.h"
#include "tests/reference_scan.h"
#include "tests/restore.h"

namespace {

ClassMask bit(int n) {
    return ClassMask{1} << n;
}

unsigned char byte(char c) {
    return static_cast<unsigned char>(c);
}

// The class of byte `c` as the matcher's table has it.
ClassMask class_mask(unsigned char c) {
    return char_class_table[c];
}

std::string random_text(std::mt19937& random, const std::string& alphabet, int length) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (int i = 0; i < length; ++i)
        text += alphabet[pick(random)];
    return text;
}

// ---------------------------------------------------------------------------
// Classes and signatures

TEST(ClassTable, EveryByteHasTheClassOfItsListing) {
    // 22 letter classes on bits 0 to 21, then the digits 0 to 9.
    const char* const first_of_class = "ETISNRALUODCPMVGBFQXHY0123456789";
    for (int n = 0; n < 32; ++n) {
        SCOPED_TRACE("bit " + std::to_string(n));
        EXPECT_EQ(class_mask(byte(first_of_class[n])), bit(n));
        for (char c : reference::class_members[n])
            EXPECT_EQ(class_mask(byte(c)), bit(n)) << "byte " << shown(std::string(1, c));
    }
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE("byte " + std::to_string(c));
        EXPECT_EQ(class_mask(static_cast<unsigned char>(c)),
                  reference::mask_of(static_cast<unsigned char>(c)));
    }
}

TEST(ClassTable, UnlistedBytesHaveNoClass) {
    const struct {
        const char* what;
        unsigned char c;
    } cases[] = {
        {"J", 'J'},
        {"j", 'j'},
        {"K", 'K'},
        {"k", 'k'},
        {"W", 'W'},
        {"w", 'w'},
        {"Z", 'Z'},
        {"z", 'z'},
        {"ae ligature", 0x91},
        {"AE ligature", 0x92},
        {"sharp s", 0xE1},
        {"space", ' '},
        {"tab", '\t'},
        {"line feed", '\n'},
        {"carriage return", '\r'},
        {"full stop", '.'},
        {"comma", ','},
        {"hyphen", '-'},
        {"apostrophe", '\''},
        {"zero byte", 0},
        {"delete", 0x7F},
        {"0xFF", 0xFF},
        {"box corner", 0xC9},
        {"pound sign", 0x9C},
        {"at sign", '@'},
        {"left bracket", '['},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(class_mask(test.c), 0u);
    }
}

TEST(ClassesEqual, ComparesClassesNotBytes) {
    const struct {
        unsigned char a, b;
        bool equal;
    } cases[] = {
        {'e', 'E', true},  {'e', 0x82, true}, {0x90, 0x8A, true}, {'a', 0x8E, true},
        {'y', 0x98, true}, {'n', 0xA5, true}, {'c', 0x80, true},  {'u', 0x9A, true},
        {'j', 'z', true},  {'K', ' ', true},  {'\t', '.', true},  {0x91, 'w', true},
        {'0', '9', false}, {'1', 'l', false}, {'0', 'o', false},  {'e', 'a', false},
        {'i', 'l', false}, {'j', 'i', false}, {'z', 's', false},  {0x82, 0x85, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(std::string{static_cast<char>(test.a), static_cast<char>(test.b)}));
        EXPECT_EQ(class_mask(test.a) == class_mask(test.b), test.equal);
    }
}

TEST(Signature, IsTheUnionOfTheClasses) {
    const struct {
        const char* text;
        ClassMask expected;
    } cases[] = {
        {"", 0},
        {"jazz", bit(6)},
        {"JWKZ", 0},
        {".....", 0},
        {"aaaa", bit(6)},
        {"09", bit(22) | bit(31)},
        {"l1", bit(7) | bit(23)},
        {"\x82t\xA4", bit(0) | bit(1) | bit(4)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text));
        EXPECT_EQ(signature(test.text), test.expected);
    }
}

TEST(Signature, DifferenceCountsClassesInOneOnly) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"Elizabeth", "ELIZABETH", 0},
        {"elisabeth", "Elizabeth", 1}, // s; z has no class
        {"elisabeth", "ELIZABETH", 1},
        {"\x82volution", "evolution", 0},
        {"\x82volution", "EVOLUTION", 0},
        {"assembly", "assemble", 1}, // y
        {"abc", "xyz", 5},           // a, b, c, x, y
        {"jazz", "a", 0},
        {"", "", 0},
        {"", "0123456789", 10},
        {"l", "1", 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.a) + " / " + shown(test.b));
        EXPECT_EQ(signature_difference(signature(test.a), signature(test.b)), test.expected);
        EXPECT_EQ(signature_difference(signature(test.b), signature(test.a)), test.expected);
    }
}

TEST(Signature, StretchLeavesOutItsEnd) {
    const char* text = "abcdef";
    EXPECT_EQ(signature(text, text), 0u);
    EXPECT_EQ(signature(text, text + 1), bit(6));
    EXPECT_EQ(signature(text + 1, text + 3), bit(16) | bit(11));
    EXPECT_EQ(signature(text, text + 6), signature(text));
    // The stretch form does not stop at a zero byte: it is told its end.
    const char with_zero[] = {'a', '\0', 'b'};
    EXPECT_EQ(signature(with_zero, with_zero + 3), bit(6) | bit(16));
}

// ---------------------------------------------------------------------------
// The class distance of the tests' references

TEST(ClassDistance, MeetsTheEdgeCases) {
    // [low, high]: one value when c + D is below the bound; otherwise any
    // value from the bound up to c + D is allowed.
    const struct {
        const char* text;
        const char* pattern;
        int cost, bound, low, high;
    } cases[] = {
        {"assembly", "assembly", 0, 3, 0, 0},
        {"asembly ", "assembly", 0, 3, 2, 2},   // s inserted, space deleted
        {"Elisabet ", "Elizabeth", 0, 3, 2, 2}, // s for z, space for h
        {"volution", "\x82volution", 0, 3, 1, 1},
        {"ASSEMBLY", "assembly", 0, 3, 0, 0},
        {"\x90VOLUTION", "\x8Avolution", 0, 3, 0, 0},
        {"kw", "jz", 0, 3, 0, 0},
        {"abc.", "abc", 0, 3, 1, 1},
        {"abc.x", "abc", 0, 3, 2, 2},
        {".abc", "abc", 0, 3, 1, 1},
        {"ab", "ba", 0, 3, 2, 2}, // no transposition
        {"", "abc", 0, 3, 3, 3},
        {"abc", "", 0, 3, 3, 3},
        {"", "", 0, 3, 0, 0},
        {"l0", "1o", 0, 3, 2, 2}, // digits never match letters
        {"abcdef", "uvwxyz", 0, 2, 2, 6},
        {"abcdef", "uvwxyz", 0, 6, 6, 6},
        {"abcdef", "uvwxyz", 0, 7, 6, 6},
        {"abc", "xyz", 5, 2, 5, 5}, // already past the bound: unchanged
        {"abc", "abc", 5, 2, 5, 5},
        {"abc", "abc", 3, 3, 3, 3},
        {"abc", "abc", 2, 3, 2, 2},    // one below the bound, no edit needed
        {"abd", "abc", 2, 3, 3, 3},    // one below the bound, one edit
        {"ab", "ba", 1, 5, 3, 3},      // cost in adds to the distance
        {"a", "abcdefgh", 0, 3, 3, 7}, // lengths alone say it is too far
        {"abcdefgh", "cdefgh", 0, 3, 2, 2},
        {"cdefgh", "abcdefgh", 0, 3, 2, 2},
        {"abcdefghxy", "xyabcdefgh", 0, 5, 4, 4},
        {"xyabcdefgh", "abcdefghxy", 0, 5, 4, 4},
        {"abcdefghxy", "xyabcdefgh", 0, 4, 4, 4},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text) + " / " + shown(test.pattern) + " cost " +
                     std::to_string(test.cost) + " bound " + std::to_string(test.bound));
        const int bounded = reference::distance(test.text, test.pattern, test.cost, test.bound);
        EXPECT_GE(bounded, test.low);
        EXPECT_LE(bounded, test.high);
        // The table has no bound: the distance itself, where it is known.
        if (test.low == test.high && test.low < test.bound) {
            EXPECT_EQ(test.cost + reference::table_distance(test.text, test.pattern), test.low);
        }
    }
}

TEST(ClassDistance, WindowOfTheLongestSearchTextCountsEachClasslessByte) {
    // A window with k classless bytes against a text without any needs
    // exactly k edits: each such byte must be replaced or dropped. The text
    // of 80 characters allows 14.
    const std::string text =
        "The quick brown fox leaps over the lazy dog again and again; 0123456789 done!!!!";
    ASSERT_EQ(text.size(), 80u);
    const std::string clean = [&] {
        std::string window = text;
        for (char& c : window)
            if (class_mask(byte(c)) == 0)
                c = 'e';
        return window;
    }();
    const auto with_classless = [&](int k) {
        std::string window = clean;
        for (int i = 0; i < k; ++i)
            window[static_cast<size_t>(i) * 5 + 2] = 'j';
        return window;
    };
    const Pattern pattern = make_pattern(clean);
    ASSERT_EQ(pattern.error_limit, 14);
    const auto distance_of = [&](const std::string& window) {
        ClassBits& bits = test_scratch.class_bits;
        start_class_bits(bits);
        std::uint8_t distances[batch_windows];
        window_distances(bits, window.data(), static_cast<int>(window.size()), 0, 1,
                         pattern.error_limit, pattern, distances);
        return static_cast<int>(distances[0]);
    };
    for (const KernelForm form : {KernelForm::portable, KernelForm::v128, KernelForm::avx2}) {
        if (!can_run(form))
            continue;
        SCOPED_TRACE(static_cast<int>(form));
        const Restore kept(match_kernels);
        match_kernels = match_kernels_of(form);
        EXPECT_EQ(distance_of(clean), 0);
        EXPECT_EQ(distance_of(with_classless(14)), 14);
        EXPECT_EQ(distance_of(with_classless(15)), 15); // above the limit: limit + 1
        EXPECT_EQ(reference::table_distance(with_classless(15), clean), 15);
    }
}

// The table, which the window distances are held to, and the recursion,
// which the plain scan takes, are one distance.
TEST(ClassDistance, TableAgreesWithTheRecursionOnRandomPairs) {
    // Classless letters of both cases, accents of e and a, digits (1 beside
    // l), blanks and a few plain letters: plenty of class-equal pairs.
    const std::string alphabet = "jkwzJKWZ\x82\x8A\x90\x84\x8E"
                                 "0189 \tlaeEAo";
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> length(0, 9);
    std::uniform_int_distribution<int> bound_of(1, 8);
    int below = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string text = random_text(random, alphabet, length(random));
        const std::string pattern = random_text(random, alphabet, length(random));
        const int bound = bound_of(random);
        const int cost = std::uniform_int_distribution<int>(0, bound + 1)(random) * (i % 2);
        SCOPED_TRACE(shown(text) + " / " + shown(pattern) + " cost " + std::to_string(cost) +
                     " bound " + std::to_string(bound));
        const int expected = reference::distance(text, pattern, cost, bound);
        const int got = cost + reference::table_distance(text, pattern);
        if (expected < bound) {
            ++below;
            ASSERT_EQ(got, expected);
        } else {
            ASSERT_GE(got, bound);
        }
    }
    // Both sides of the bound must have been exercised.
    EXPECT_GT(below, 1000) << below;
    EXPECT_LT(below, 9000) << below;
}

// ---------------------------------------------------------------------------
// Pattern preparation and the window scan

TEST(PreparePattern, GateFollowsClassesAndLimitFollowsLength) {
    const struct {
        std::string text;
        ClassMask signature;
        int gate, limit;
    } cases[] = {
        {"", 0, 1, 1},
        {"a", bit(6), 1, 1},
        {"jjjjj", 0, 1, 1},
        {"abce", bit(6) | bit(16) | bit(11) | bit(0), 2, 1},
        {"eeeeee", bit(0), 1, 2},  // 6 characters: two errors
        {"jjjjjjjjjjj", 0, 1, 2},  // 11
        {"jjjjjjjjjjjj", 0, 1, 3}, // 12
        {std::string(17, 'k'), 0, 1, 3},
        {std::string(18, 'k'), 0, 1, 4},
        {"ETISNRALUOD", 0x7FF, 3, 2}, // 11 classes
        {"ETISNRALUODCPMVGBFQXHY0123456789", 0xFFFFFFFF, 9, 6},
        {std::string(80, 'W'), 0, 1, 14},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text));
        const Pattern pattern = make_pattern(test.text);
        EXPECT_EQ(pattern.signature, test.signature);
        EXPECT_EQ(pattern.signature_gate, test.gate);
        EXPECT_EQ(pattern.error_limit, test.limit);
    }
}

TEST(ScanWindows, SettlesOnTheWorkedExamplePositions) {
    // Every line is trimmed and holds no exact occurrence of its text, as the
    // file search hands it over. (The line "the assembly line" is settled by
    // the exact test at 4 and never reaches the scan.)
    const struct {
        const char* text;
        int gate, limit;
        const char* line;
        int position;
    } cases[] = {
        {"assembly", 2, 2, "Assembly language", 0},
        {"assembly", 2, 2, "the asembly of parts", 4}, // windows 2 and 4 tried
        {"assembly", 2, 2, "assemble the parts", 0},
        {"assembly", 2, 2, "asembly", 0}, // a line shorter than the text
        {"Elizabeth", 2, 2, "ELIZABETH the first", 0},
        {"Elizabeth", 2, 2, "Queen Elisabet II", 6},
        {"\x82volution", 3, 2, "EVOLUTION", 0},
        {"\x82volution", 3, 2, "evolution des especes", 0},
        {"\x82volution", 3, 2, "involution", 2}, // 1 and 2 tie, the later wins
        {"a", 1, 1, "xyz", 2},                   // z has no class
        {"a", 1, 1, "b.c", 1},
        {"a", 1, 1, "bcd", -1},
        {"a", 1, 1, "1234", -1},
        {"a", 1, 1, "z", 0},
        {"a", 1, 1, "b", -1},
        {"a", 1, 1, "\x84", 0},
        {"hello", 2, 1, "y\tellox", 1}, // a window may start at a tab
        {"hello", 2, 1, "y ellox", -1}, // but never at a space
        {"hello", 2, 1, "hell. hell.", 6},
        {"hello", 2, 1, "ello, world", -1}, // h missing, comma extra
        {"hello", 2, 1, "he110", -1},       // digits are not letters
        {"program", 2, 2, "xxxxxxx progran", 8},
        {"program", 2, 2, "margorp progran", -1}, // margorp closes the gate
        {"program", 2, 2, "prggram rpogram", 9},  // the short window at the end
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(shown(test.text) + " in " + shown(test.line));
        ASSERT_EQ(std::strstr(test.line, test.text), nullptr);
        const Pattern pattern = make_pattern(test.text);
        EXPECT_EQ(pattern.signature_gate, test.gate);
        EXPECT_EQ(pattern.error_limit, test.limit);
        const int length = static_cast<int>(std::strlen(test.line));
        EXPECT_EQ(scan_windows(test.line, length, pattern, test_scratch), test.position);
        EXPECT_EQ(reference::scan(test.line, test.text), test.position);
    }
}

TEST(ScanWindows, StopsAtTheGivenLength) {
    // Only "hel" is the line; the "lo" after it must not complete a window.
    const Pattern pattern = make_pattern("hello");
    const char buffer[] = "hello";
    EXPECT_EQ(scan_windows(buffer, 3, pattern, test_scratch), -1);
    EXPECT_EQ(scan_windows(buffer, 4, pattern, test_scratch), 0); // "hell": one edit
}

TEST(ScanWindows, AgreesWithThePlainScanOnRandomLines) {
    const std::string alphabet = "aeilnstjz .\t\x82"
                                 "E1";
    std::mt19937 random(977);
    std::uniform_int_distribution<int> line_length(1, 200);
    std::uniform_int_distribution<int> text_length(1, 20);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = random_text(random, alphabet, line_length(random));
        std::string text;
        if (i % 2 == 0) {
            text = random_text(random, alphabet, text_length(random));
        } else {
            // A piece of the line with a few edits, so that many lines hold
            // a window close to the text.
            const size_t start = std::uniform_int_distribution<size_t>(0, line.size() - 1)(random);
            text = line.substr(start, static_cast<size_t>(text_length(random)));
            const int edits = std::uniform_int_distribution<int>(0, 3)(random);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
                switch (random() % 3) {
                case 0:
                    text[at] = alphabet[pick(random)];
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.insert(at, 1, alphabet[pick(random)]);
                    break;
                }
            }
            if (text.empty())
                text = "e";
            if (text.size() > 20)
                text.resize(20);
        }
        SCOPED_TRACE(shown(text) + " in " + shown(line));
        const Pattern pattern = make_pattern(text);
        const int got =
            scan_windows(line.c_str(), static_cast<int>(line.size()), pattern, test_scratch);
        if (got != -1) {
            ++found;
            ASSERT_GE(got, 0);
            ASSERT_LT(got, static_cast<int>(line.size()));
            ASSERT_NE(line[static_cast<size_t>(got)], ' ');
        }
        ASSERT_EQ(got, reference::scan(line, text));
    }
    EXPECT_GT(found, 300) << found;
    EXPECT_LT(found, 2700) << found;
}

// ---------------------------------------------------------------------------
// Distances of many windows at once, and the scan where every window is near

struct BatchKernel {
    const char* name;
    batch_detail::Kernel kernel;
    KernelForm form;
};

const BatchKernel batch_kernels[] = {
    {"portable", batch_detail::distances_portable, KernelForm::portable},
    {"128", batch_detail::distances_128, KernelForm::v128},
    {"avx2", batch_detail::distances_avx2, KernelForm::avx2},
};

// Runs `body` once with each batch kernel the processor can run, then puts
// back the one that was there, on every path. The property tests call it once a case, so
// that the slow reference is worked out once for all kernels.
template <class Body> void with_each_batch_kernel(Body body) {
    const Restore kept(match_kernels);
    for (const BatchKernel& k : batch_kernels) {
        if (!can_run(k.form))
            continue;
        SCOPED_TRACE(k.name);
        match_kernels.distances = k.kernel;
        body();
    }
}

// Lines on which nearly every window is near a text made of the same stuff:
// one letter, a letter and its accented forms, bytes without a class, a unit
// with blanks, two letters or four at random.
const std::string near_alphabets[] = {
    "e", "e\x82\x90", "jkwz.-", "e.e. ", "01", "ACGT", "ea", "aeilnstjzE1 .\t\x82",
};

// A line of `alphabet`: at random, or its first few bytes over and over.
std::string near_line(std::mt19937& random, const std::string& alphabet, int length) {
    if (random() % 2 == 0)
        return random_text(random, alphabet, length);
    const std::string unit = alphabet.substr(0, 1 + random() % alphabet.size());
    std::string line;
    while (static_cast<int>(line.size()) < length)
        line += unit;
    line.resize(static_cast<size_t>(length));
    return line;
}

// A text near `line`: a piece of it with a few edits, or of one byte.
std::string near_text(std::mt19937& random, const std::string& alphabet, const std::string& line,
                      int length) {
    std::string text;
    if (random() % 4 == 0) {
        text.assign(static_cast<size_t>(length), alphabet[random() % alphabet.size()]);
    } else {
        const size_t start = random() % line.size();
        text = line.substr(start, static_cast<size_t>(length));
        while (static_cast<int>(text.size()) < length)
            text += alphabet[random() % alphabet.size()];
    }
    const int edits = static_cast<int>(random() % (length / 6 + 3));
    for (int e = 0; e < edits; ++e)
        text[random() % text.size()] = alphabet[random() % alphabet.size()];
    return text;
}

TEST(WindowDistances, EachKernelGivesEveryDistanceWithinTheLimit) {
    std::mt19937 random(1414);
    int within = 0, above = 0;
    for (int i = 0; i < 600 && !HasFatalFailure(); ++i) {
        const std::string& alphabet = near_alphabets[random() % std::size(near_alphabets)];
        // Now and then a line longer than the bits one making covers.
        const int line_length = i % 50 == 0 ? 9000 : 1 + static_cast<int>(random() % 300);
        const std::string line = near_line(random, alphabet, line_length);
        const int text_length = 1 + static_cast<int>(random() % pattern_text_max);
        const std::string text = near_text(random, alphabet, line, text_length);
        SCOPED_TRACE(shown(text) + " in " + shown(line.substr(0, 300)));
        const Pattern pattern = make_pattern(text);
        // The reference distance of the window at each start, worked out when
        // a kernel first asks for it.
        std::vector<int> reference_at(static_cast<size_t>(line_length), -1);
        const auto reference_distance = [&](int start) {
            int& known = reference_at[static_cast<size_t>(start)];
            if (known < 0)
                known = reference::table_distance(
                    std::string_view(line).substr(static_cast<size_t>(start),
                                                  static_cast<size_t>(text_length)),
                    text);
            return known;
        };
        with_each_batch_kernel([&] {
            ClassBits& bits = test_scratch.class_bits;
            start_class_bits(bits);
            // Batches at rising starts along the line, as the scan asks for them.
            for (int n = static_cast<int>(random() % 8); n < line_length;
                 n += 1 + static_cast<int>(random() % (i % 50 == 0 ? 700 : 40))) {
                const int count = 1 + static_cast<int>(random() % batch_windows);
                // The error limit most often, as at a line's start; else a
                // gate it has come down to, 0 among them.
                const int limit = random() % 2 == 0
                                      ? pattern.error_limit
                                      : static_cast<int>(random() % (pattern.error_limit + 1));
                std::uint8_t distances[batch_windows];
                const int done = window_distances(bits, line.data(), line_length, n, count, limit,
                                                  pattern, distances);
                ASSERT_GE(done, 1);
                ASSERT_LE(done, count);
                for (int l = 0; l < done; ++l) {
                    SCOPED_TRACE("window at " + std::to_string(n + l) + " within " +
                                 std::to_string(limit));
                    const int start = n + l;
                    const int over = limit + 1;
                    const int expected =
                        start >= line_length ? over : std::min(over, reference_distance(start));
                    ASSERT_EQ(distances[l], expected);
                    ++(expected < over ? within : above);
                }
            }
        });
    }
    // Both sides of the limit must have been exercised.
    EXPECT_GT(within, 10000) << within;
    EXPECT_GT(above, 10000) << above;
}

TEST(ScanWindows, AgreesWithThePlainScanWhereEveryWindowIsNear) {
    std::mt19937 random(2718);
    int found = 0;
    for (int i = 0; i < 800 && !HasFatalFailure(); ++i) {
        const std::string& alphabet = near_alphabets[random() % std::size(near_alphabets)];
        const int line_length = 1 + static_cast<int>(random() % 250);
        const std::string line = near_line(random, alphabet, line_length);
        const int text_length = 1 + static_cast<int>(random() % pattern_text_max);
        const std::string text = near_text(random, alphabet, line, text_length);
        SCOPED_TRACE(shown(text) + " in " + shown(line));
        const Pattern pattern = make_pattern(text);
        const int expected = reference::scan(line, text, true);
        with_each_batch_kernel([&] {
            ASSERT_EQ(scan_windows(line.data(), line_length, pattern, test_scratch), expected);
        });
        found += expected >= 0;
    }
    EXPECT_GT(found, 400) << found;
}

// Lines of stretches that repeat a short unit, one byte to nine, where many
// windows in a row are those a period before them: the text a piece of the
// line or a repeat of one byte, with edits.
TEST(ScanWindows, AgreesWithThePlainScanOnRepeatingStretches) {
    const std::string alphabet = "ea. \x82\x90"
                                 "E";
    std::mt19937 random(4242);
    int found = 0;
    for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) {
        std::string line;
        const int stretches = 1 + static_cast<int>(random() % 5);
        for (int r = 0; r < stretches; ++r) {
            const std::string unit = random_text(random, alphabet, 1 + random() % 9);
            const size_t length = 1 + random() % 300;
            for (size_t k = 0; k < length; ++k)
                line += unit[k % unit.size()];
        }
        const int text_length = 1 + static_cast<int>(random() % pattern_text_max);
        const std::string text = near_text(random, alphabet, line, text_length);
        SCOPED_TRACE(shown(text) + " in " + shown(line));
        const Pattern pattern = make_pattern(text);
        const int expected = reference::scan(line, text, true);
        with_each_batch_kernel([&] {
            ASSERT_EQ(
                scan_windows(line.data(), static_cast<int>(line.size()), pattern, test_scratch),
                expected);
        });
        found += expected >= 0;
    }
    EXPECT_GT(found, 500) << found;
}

TEST(FindText, FindsTheFirstOccurrenceLikeAPlainSearch) {
    // Few letters, so that first and last bytes often fit where the middle
    // does not; lengths around the 16- and 32-byte steps of each form.
    const std::string alphabet = "abA\x82 ";
    std::vector<int (*)(const char*, int, const Pattern&)> forms = {find_text};
    if (can_run(KernelForm::avx2))
        forms.push_back(match_kernels_of(KernelForm::avx2).find_text);
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> text_length(0, 100);
    std::uniform_int_distribution<int> needle_length(0, 6);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_text(random, alphabet, text_length(random));
        std::string needle = random_text(random, alphabet, needle_length(random));
        if (i % 3 == 0 && !text.empty()) {
            const size_t start = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
            needle = text.substr(start, needle.size());
        }
        SCOPED_TRACE(shown(needle) + " in " + shown(text));
        static Pattern pattern; // the exact test reads only the exact text
        std::memcpy(pattern.exact, needle.c_str(), needle.size() + 1);
        pattern.exact_length = static_cast<int>(needle.size());
        const size_t expected = std::string_view(text).find(needle);
        for (const auto form : forms)
            ASSERT_EQ(form(text.data(), static_cast<int>(text.size()), pattern),
                      expected == std::string_view::npos ? -1 : static_cast<int>(expected))
                << (form == find_text ? "16 bytes" : "AVX2");
    }
}

TEST(CopyShown, EveryTabBecomesASpaceAndNothingElseChanges) {
    // Tabs and the bytes next to them, with and without the top bit, in
    // excerpts of every size around the 16- and 32-byte steps.
    const std::string alphabet = "\t\t \x08\x0A\x89\xE3"
                                 "a";
    std::vector<void (*)(char*, const char*, int)> forms = {copy_shown};
    if (can_run(KernelForm::avx2))
        forms.push_back(match_kernels_of(KernelForm::avx2).copy_shown);
    std::mt19937 random(909);
    for (int size = 0; size <= 100; ++size) {
        for (int round = 0; round < 20; ++round) {
            const std::string line = random_text(random, alphabet, size);
            std::string expected = line;
            std::replace(expected.begin(), expected.end(), '\t', ' ');
            SCOPED_TRACE(shown(line));
            for (const auto form : forms) {
                // Guard bytes after the room: nothing is written past it.
                std::string to(static_cast<size_t>(size) + 8, '#');
                form(to.data(), line.data(), size);
                ASSERT_EQ(to, expected + "########") << (form == copy_shown ? "portable" : "AVX2");
            }
        }
    }
}

} // namespace
