// The search of a block in place: the plain lines of a block one after
// another, as every form of the line masks makes them, and the block search
// over them, held to a model that takes the lines one by one, trims each and
// decides on it with match_line.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match/block_search.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/lines/line_masks.h"
#include "tests/matcher_helpers.h"
#include "tests/restore.h"
#include "tests/rounds.h"

namespace {

const struct {
    const char* name;
    KernelForm form;
} forms[] = {
    {"byte by byte", KernelForm::portable},
    {"128 bits", KernelForm::v128},
    {"AVX2", KernelForm::avx2},
};

// Runs test(name) once with the kernels of each form this machine runs,
// and puts back the kernels it found.
template <typename Test> void in_every_form(Test test) {
    const Restore kept(match_kernels);
    for (const auto& form : forms)
        if (can_run(form.form)) {
            match_kernels = match_kernels_of(form.form);
            test(form.name);
        }
}

// The line feeds next_plain_line gives for `data`, until it gives -1.
std::vector<int> plain_line_feeds(const std::string& data) {
    PlainLines lines;
    start_plain_lines(lines, data.data(), static_cast<int>(data.size()));
    std::vector<int> feeds;
    for (int feed; (feed = next_plain_line(lines)) >= 0;)
        feeds.push_back(feed);
    return feeds;
}

// What a search of a block gives, all its steps together.
struct Found {
    int lines = 0;
    std::int64_t chars = 0;
    std::vector<std::string> reports; // line number, position and trimmed line of each
    int end = 0;                      // where the next line starts
    bool operator==(const Found&) const = default;
};

std::string report_of(int line, LineMatch match, const char* text, int length) {
    return std::to_string(line) + "@" + std::to_string(match.position) + (match.utf8 ? "u " : " ") +
           shown(std::string(text, static_cast<size_t>(length)));
}

// The model: lines one by one while they end at a line feed, hold no zero
// byte, Ctrl-Z or carriage return but one right before the line feed, and
// are at most line_max bytes before it.
Found model(const std::string& data, int line_max, const Pattern& pattern) {
    Found found;
    std::vector<char> units(static_cast<size_t>(line_max) + 1);
    for (size_t start = 0;;) {
        const size_t feed = data.find('\n', start);
        if (feed == std::string::npos || static_cast<int>(feed - start) > line_max)
            break;
        std::string line = data.substr(start, feed - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_of(std::string("\r\x1a\0", 3)) != std::string::npos)
            break;
        const char* begin = line.data();
        const char* end = begin + line.size();
        trim_bounds(begin, end);
        const std::string trimmed(begin, end);
        const int length = static_cast<int>(trimmed.size());
        ++found.lines;
        found.chars += length;
        const LineMatch match =
            match_line(trimmed.c_str(), length, units.data(), pattern, test_scratch);
        if (match.position >= 0)
            found.reports.push_back(report_of(found.lines, match, trimmed.data(), length));
        start = feed + 1;
        found.end = static_cast<int>(start);
    }
    return found;
}

// The block search of `data`, in steps of at most most(random) lines, each
// step checked against the contract.
template <typename Most>
Found searched(const std::string& data, int line_max, const Pattern& pattern, Most most_of) {
    static auto filter = std::make_unique<BlockFilter>();
    std::vector<char> line(static_cast<size_t>(line_max) + 1), units(line.size());
    BlockRoom room = {*filter, test_scratch, line.data(), units.data()};
    BlockSearch search;
    Found found;
    if (!start_block_search(search, data.data(), static_cast<int>(data.size()), line_max, pattern,
                            room))
        return found;
    for (bool ended = false; !ended;) {
        const int most = most_of();
        const BlockStep step = search_block(search, most);
        EXPECT_GE(step.lines, 0);
        EXPECT_LE(step.lines, most);
        found.lines += step.lines;
        found.chars += step.chars;
        if (step.match.position >= 0)
            found.reports.push_back(report_of(found.lines, step.match, room.line, step.length));
        else if (!step.ended) {
            EXPECT_EQ(step.lines, most) << "a step stops early only at a report or the end";
        }
        ended = step.ended;
        if (!ended && step.lines == 0) {
            ADD_FAILURE() << "a step that took nothing did not end";
            ended = true;
        }
    }
    found.end = search.start;
    return found;
}

// Searches `data` in a form drawn at random, in steps of 1 to `step_max`
// lines, and holds it to the model, with `what` in the trace. False only
// when the two differ.
bool agrees_in_a_form(std::mt19937& random, const std::string& data, int line_max,
                      const Pattern& pattern, int step_max, const std::string& what) {
    const auto& form = forms[random() % std::size(forms)];
    if (!can_run(form.form))
        return true;
    const bool pieces_always = match_kernels.pieces_always; // as the caller set it
    match_kernels = match_kernels_of(form.form);
    match_kernels.pieces_always = pieces_always;
    SCOPED_TRACE(std::string(form.name) + ": " + what);
    const Found expected = model(data, line_max, pattern);
    const Found got = searched(data, line_max, pattern,
                               [&] { return 1 + static_cast<int>(random() % step_max); });
    EXPECT_EQ(got, expected);
    return got == expected;
}

} // namespace

// The plain lines, one after another, as the block search takes them; every
// form of the masks gives the same.
TEST(PlainLines, GivesTheLineFeedsOfPlainLinesUpToTheFirstOtherLine) {
    const std::string x63(63, 'x');
    std::string many; // more chunks than are made at once
    std::vector<int> many_feeds;
    for (int i = 0; i < 40; ++i) {
        many += std::string(49, 'a' + i % 26) + "\n";
        many_feeds.push_back(static_cast<int>(many.size()) - 1);
    }
    const struct {
        const char* what;
        std::string data;
        std::vector<int> feeds;
    } cases[] = {
        {"two lines", "a\nbb\n", {1, 4}},
        {"CR LF", "a\r\nb\n", {2, 4}},
        {"a tab", "a\tb\n", {3}},
        {"a lone CR ends the plain lines", "a\nb\rc\nd\n", {1}},
        {"a zero byte", std::string("a\nb\0c\n", 6), {1}},
        {"a Ctrl-Z", "a\n\x1a\n", {1}},
        {"no line feed at the end", "a\nbc", {1}},
        {"lines across 64 bytes",
         x63 + "\n" + std::string(64, 'y') + "\n" + std::string(200, 'z') + "\n",
         {63, 128, 329}},
        {"CR and LF either side of 64 bytes", x63 + "\r\n", {64}},
        {"a CR that ends the data", "a\nb\r", {1}},
        {"a CR at byte 63, then no LF", x63 + "\rb\n", {}},
        {"many lines", many, many_feeds},
    };
    in_every_form([&](const char* form) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(form) + ": " + c.what);
            EXPECT_EQ(plain_line_feeds(c.data), c.feeds);
        }
    });
}

// The edges of a block: the lines it reports and counts, in steps of one
// line and of many, are the model's.
TEST(BlockSearch, TakesThePlainLinesAsTheModelDoes) {
    const std::string quiet = "and the lord spake unto moses";
    std::string long_lines; // longer than the masks made at once
    for (int i = 0; i < 3; ++i)
        long_lines += std::string(1500, 'a' + i) + " assembly\n" + quiet + "\n";
    std::string quiet_run; // quiet chunks past the masks made at once
    for (int i = 0; i < 40; ++i)
        quiet_run += (i % 3 == 0 ? "  " : "") + quiet + (i % 5 == 0 ? " \t" : "") + "\n";
    const struct {
        const char* what;
        std::string data;
        int line_max;
    } cases[] = {
        {"quiet chunks past the masks made at once, then a report, a CR LF and a zero byte",
         quiet_run + "assembly\n" + quiet_run + "x\r\n" + quiet_run + std::string("y\0\n", 3) +
             quiet_run,
         1000},
        {"quiet chunks past the masks made at once, then a line too long",
         quiet_run + quiet_run + std::string(150, 'w') + "\n" + quiet_run, 100},
        {"lines across 64 bytes",
         std::string(60, 'q') + " the assembly\n" + std::string(130, 'x') + "\n" + quiet +
             "\nan assemble\n",
         1000},
        {"CR LF", quiet + "\r\n  assembly \r\n" + quiet + "\r\n", 1000},
        {"a zero byte in the first line", std::string("assembly\0\n", 10) + quiet + "\n", 1000},
        {"a zero byte later", quiet + "\nassembly\n" + std::string("x\0y\nassembly\n", 13), 1000},
        {"a lone CR", quiet + "\nassembly\rx\nassembly\n", 1000},
        {"a Ctrl-Z", quiet + "\n\x1a" + "assembly\n", 1000},
        {"no line feed at the end", quiet + "\nassembly", 1000},
        {"blanks lead and trail across 64 bytes",
         std::string(62, ' ') + "\t\t" + quiet + std::string(70, ' ') + "\n \n\t\n" +
             std::string(63, 'x') + " \n",
         1000},
        {"a line feed that ends 64 bytes, then leading blanks",
         std::string(127, 'r') + "\n   " + quiet + "\n\t" + std::string(59, 's') + "\n" + quiet +
             "\n" + quiet + "\n",
         1000},
        {"a line longer than the longest taken",
         quiet + "\n" + std::string(300, 'y') + " assembly\n" + quiet + "\n", 200},
        {"a line of exactly the longest taken",
         quiet + "\n" + std::string(191, 'y') + " assembly\n" + quiet + "\n", 200},
        {"lines longer than the masks made at once", long_lines, 2000},
        {"UTF-8", quiet + "\n  l'\xC3\xA9volution \xC3\xA0 assembl\xC3\xA9" + "e\n" + quiet + "\n",
         1000},
    };
    const Pattern pattern = make_pattern("assembly");
    in_every_form([&](const char* form) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(form) + ": " + c.what);
            const Found expected = model(c.data, c.line_max, pattern);
            for (const int most : {1, 2, 200}) {
                SCOPED_TRACE(most);
                const Found got = searched(c.data, c.line_max, pattern, [&] { return most; });
                EXPECT_EQ(got.lines, expected.lines);
                EXPECT_EQ(got.chars, expected.chars);
                EXPECT_EQ(got.reports, expected.reports);
                EXPECT_EQ(got.end, expected.end);
            }
        }
    });
}

// Lines let through one after another, where the count of quiet lines
// takes none between them, or one: at a chunk's start and end, across it, at
// the block's end, blank and with trailing blanks, and around a line longer
// than the longest taken. In steps of one line and of many, in every form,
// the search is the model's.
TEST(BlockSearch, TakesLinesLetThroughBackToBackAsTheModelDoes) {
    const std::string hit = "assembly";
    const std::string near = "asembly";
    const std::string quiet = "and the lord spake";
    const auto pad = [](int n) { return std::string(static_cast<size_t>(n), 'q'); };
    std::string dense; // a hit or a near one on most lines, a few quiet among them
    for (int i = 0; i < 60; ++i)
        dense += (i % 7 == 3 ? quiet : i % 3 == 0 ? near : pad(i % 50) + " " + hit) + "\n";
    const struct {
        const char* what;
        std::string data;
        int line_max;
    } cases[] = {
        {"hits back to back", hit + "\n" + hit + "\n" + near + "\n" + hit + "\n", 1000},
        {"a near one after a hit, then a quiet line", hit + "\n" + near + "\n" + quiet + "\n",
         1000},
        {"a hit ends a chunk, the next starts one",
         pad(54) + " " + hit + "\n" + hit + "\n" + quiet + "\n", 1000},
        {"a hit across a chunk, then a hit",
         pad(60) + " " + hit + "\n" + near + "\n" + quiet + "\n", 1000},
        {"a hit then one line feed before a chunk's end",
         pad(53) + " " + hit + "\n\n" + hit + "\n" + quiet + "\n", 1000},
        {"blank lines between hits", hit + "\n\n  \n\t\n" + hit + " \n \n" + near + "\n", 1000},
        {"trailing blanks on hits", hit + "  \t\n" + near + " \n" + quiet + "\t\n" + hit + "\n",
         1000},
        {"leading blanks across a chunk",
         std::string(62, ' ') + hit + "\n" + std::string(70, ' ') + near + "\n", 1000},
        {"hits at the block's end without a line feed", quiet + "\n" + hit + "\n" + hit, 1000},
        {"hits at the block's end", pad(100) + "\n" + hit + "\n" + near + "\n" + hit + "\n", 1000},
        {"a hit, then a line too long", hit + "\n" + pad(120) + hit + "\n" + hit + "\n", 100},
        {"a line too long ends in the chunk of the next hit",
         quiet + "\n" + pad(70) + "\n" + pad(20) + " " + hit + "\n" + hit + "\n", 64},
        {"a hit, then a line too long and quiet", hit + "\n" + pad(150) + "\n" + hit + "\n", 100},
        {"a hit, then a line of exactly the longest taken",
         hit + "\n" + pad(100) + "\n" + hit + "\n", 100},
        {"a hit, then a zero byte", hit + "\n" + std::string("x\0", 2) + hit + "\n", 1000},
        {"a hit, then a lone CR", hit + "\nx\r" + hit + "\n", 1000},
        {"hits with CR LF", hit + "\r\n" + near + "\r\n" + quiet + "\r\n", 1000},
        {"many hits and near ones", dense, 1000},
        {"many hits and near ones, some lines too long", dense, 60},
    };
    const Pattern pattern = make_pattern(hit);
    in_every_form([&](const char* form) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(form) + ": " + c.what);
            const Found expected = model(c.data, c.line_max, pattern);
            for (const int most : {1, 2, 3, 200}) {
                SCOPED_TRACE(most);
                EXPECT_EQ(searched(c.data, c.line_max, pattern, [&] { return most; }), expected);
            }
        }
    });
}

// Blocks of random lines of words, blanks and odd bytes, searched in steps
// of random lengths: what the search gives is the model's.
TEST(BlockSearch, AgreesWithTheModelOnRandomBlocks) {
    const char* const pieces[] = {"the",  "assembly", "assemble", " ",  "  ",   "\t",
                                  "lord", "x",        "\xC3\xA9", "\r", "\r\n", "\n",
                                  "\n",   "\n",       " \n",      "zz", "\0"};
    const char* const texts[] = {"assembly", "lord", "zz"};
    const Restore kept(match_kernels);
    std::mt19937 random(28);
    for (int round = 0; round < rounds(300); ++round) {
        std::string data;
        const int count = static_cast<int>(random() % 400);
        for (int i = 0; i < count; ++i) {
            const int at = static_cast<int>(random() % std::size(pieces));
            data.append(pieces[at], at == static_cast<int>(std::size(pieces)) - 1
                                        ? 1
                                        : std::strlen(pieces[at]));
            if (random() % 8 == 0)
                data += std::string(random() % 100, 'a' + static_cast<char>(random() % 26));
        }
        if (data.empty())
            continue;
        const Pattern pattern = make_pattern(texts[random() % std::size(texts)]);
        const int line_max = random() % 2 == 0 ? 100000 : 64 + static_cast<int>(random() % 120);
        if (!agrees_in_a_form(random, data, line_max, pattern, 30, shown(data)))
            break;
    }
}

// Lines of kana that hold many forms of the text's characters each, most of
// them in no stretch near it and some after one that is, searched with the
// raw anchors on: the search reports what the model reports.
TEST(BlockSearch, AgreesWithTheModelOnLinesOfManyKanaForms) {
    const char* const pieces[] = {"ファイル", "ふぁいる", "ﾌｧｲﾙ", "ファ", "ァ", "ぁ",      "イ",
                                  "い",       "ｲ",        "ル",   "る",   "フ", "ｲﾙ",      "日本",
                                  "語",       " ",        "a",    "\n",   "\n", "イ\u3099"};
    const char* const texts[] = {"ファイル", "ふぁいる"};
    const Restore kept(match_kernels);
    match_kernels.pieces_always = true;
    std::mt19937 random(2828);
    for (int round = 0; round < rounds(300); ++round) {
        std::string data;
        for (int i = static_cast<int>(random() % 600); i > 0; --i)
            data += pieces[random() % std::size(pieces)];
        data += "\n";
        const Pattern pattern = make_pattern(texts[random() % std::size(texts)]);
        if (!agrees_in_a_form(random, data, 100000, pattern, 30, shown(data)))
            break;
    }
}

// Long quiet stretches, many chunks past the masks made at once, of lines
// that mostly lead with blanks, as verses and code do, broken now and then
// by what sends a chunk back to the full count: a report, a CR LF, and after
// any line a zero byte, a Ctrl-Z, a lone CR or a line too long; and by
// trailing blanks, some past a chunk's start, and lines of blanks alone,
// some longer than a chunk, one maybe at the block's start, which the lean
// count takes itself. Searched in steps of random lengths, the search is the
// model's.
TEST(BlockSearch, AgreesWithTheModelOverLongQuietStretches) {
    const char* const words[] = {"and", "the", "lord", "spake", "unto", "moses", "of", "israel"};
    const std::string breaks[] = {
        "an assembly", "the asembly", "trailing \t",       "a CR\r", "", " ", "\t", " \t ",
        "  ",          "\t\t",        std::string(70, ' ')};
    const std::string ends[] = {std::string(300, 'w'), std::string("a zero\0byte", 11), "a\x1a",
                                "lone\rCR"};
    const Restore kept(match_kernels);
    std::mt19937 random(2828);
    for (int round = 0; round < rounds(60); ++round) {
        std::string data;
        const int lines = 100 + static_cast<int>(random() % 900); // under filter_block_max
        const int odd_one = static_cast<int>(random() % 80);
        for (int i = 0; i < lines; ++i) {
            std::string line(random() % 3 == 0 ? 0 : 1 + random() % 6, random() % 5 ? ' ' : '\t');
            for (int w = static_cast<int>(random() % 12); w >= 0; --w)
                line += std::string(words[random() % std::size(words)]) + " ";
            line.pop_back();
            if (random() % static_cast<unsigned>(odd_one + 2) == 0)
                line += breaks[random() % std::size(breaks)];
            if (random() % 30 == 0 || (i == 0 && random() % 4 == 0))
                line = std::string(1 + random() % 100, random() % 3 ? ' ' : '\t');
            data += line + (line.back() == '\r' ? "\n" : random() % 300 == 0 ? "\r\n" : "\n");
        }
        const int line_max = random() % 3 == 0 ? 64 + static_cast<int>(random() % 200) : 100000;
        if (random() % 2 == 0) {
            // After any line: most of the block lies past the masks made at
            // once and past the first marks.
            const size_t at = data.find('\n', random() % data.size()) + 1;
            data.insert(at, ends[random() % std::size(ends)] + "\n");
        }
        const Pattern pattern = make_pattern(random() % 3 == 0 ? "israel" : "assembly");
        if (!agrees_in_a_form(random, data, line_max, pattern, 400,
                              "round " + std::to_string(round)))
            break;
    }
}

// Long texts in long lines of ASCII, each line holding copies of the text
// with as many edits as it may have, or one more, anywhere, so that some
// accepted window starts or ends right at the edge of what the marks show:
// the search, which scans only the stretch around the marks for the least
// distance, reports what the model does, deciding on each line as a whole.
TEST(BlockSearch, AgreesWithTheModelOnLongTextsAroundTheMarks) {
    const char letters[] = "abcdehilmnorstuy ";
    const Restore kept(match_kernels);
    std::mt19937 random(2929);
    const auto some_letters = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += letters[random() % (sizeof letters - 1)];
        return s;
    };
    for (int round = 0; round < rounds(400); ++round) {
        const int length = 8 + static_cast<int>(random() % 60);
        std::string text = some_letters(length);
        text.front() = 'x', text.back() = 'z'; // no blank at either end
        const Pattern pattern = make_pattern(text);
        std::string data;
        for (int line = static_cast<int>(random() % 40); line >= 0; --line) {
            data += some_letters(static_cast<int>(random() % 40));
            for (int copies = static_cast<int>(random() % 3); copies > 0; --copies) {
                std::string copy = text;
                for (int e = pattern.error_limit + static_cast<int>(random() % 2); e > 0; --e) {
                    const size_t at = random() % copy.size();
                    switch (random() % 3) {
                    case 0:
                        copy[at] = letters[random() % (sizeof letters - 1)];
                        break;
                    case 1:
                        copy.erase(at, 1);
                        break;
                    default:
                        copy.insert(at, 1, letters[random() % (sizeof letters - 1)]);
                    }
                }
                // Mostly ending at the first byte of a mark's cell, where
                // the first marked cell is the copy's last.
                if (random() % 4 != 0)
                    data += some_letters(static_cast<int>(size_t{2} * (1 << filter_mark_shift) -
                                                          (data.size() + copy.size() - 1) %
                                                              (1 << filter_mark_shift)));
                data += copy + some_letters(static_cast<int>(random() % 50));
            }
            data += "\n";
        }
        if (!agrees_in_a_form(random, data, 100000, pattern, 30, text + " in " + shown(data)))
            break;
    }
}

// The marks as the count of quiet lines and the block search read them: a
// line is let through when a mark of one of its cells is not 0, a chunk's
// mask has the bits of its cells whose marks are not 0. Marks of any value,
// lines of every length from every start near the marks' end and in their
// middle, against a look at each mark.
TEST(BlockFilter, ReadsItsMarksAsALookAtEachMarkDoes) {
    const Pattern pattern = make_pattern("assembly");
    const auto filter = std::make_unique<BlockFilter>();
    constexpr int cells = filter_block_max >> filter_mark_shift;
    constexpr int per_cell = 1 << filter_mark_shift;
    std::mt19937 random(2830);
    const std::uint8_t values[] = {0, 0, 0, 1, 2, 0x80, 0xFF};
    for (int round = 0; round < 40; ++round) {
        start_filter(*filter);
        filter->marked = filter_block_max; // nothing left to mark: only the marks are read
        // Sparse in some rounds, dense in others, so that lines of every
        // length find their first mark anywhere, or none.
        const unsigned sparse = 1 + round % 8 * 3;
        for (int c = 0; c <= cells; ++c)
            filter->marks[c] = random() % sparse == 0 ? values[random() % std::size(values)] : 0;
        const auto marked = [&](int from, int to) {
            for (int c = from / per_cell; c <= (to - 1) / per_cell; ++c)
                if (filter->marks[c] != 0)
                    return true;
            return false;
        };
        const int starts[] = {0, 17, 4096 + static_cast<int>(random() % 512),
                              filter_block_max - 300 + static_cast<int>(random() % 300)};
        for (const int start : starts)
            for (int from = start; from < std::min(start + 64, filter_block_max); ++from)
                for (int to = from + 1; to <= std::min(from + 300, filter_block_max); ++to)
                    ASSERT_EQ(
                        filter_may_match(*filter, nullptr, filter_block_max, from, to, pattern),
                        marked(from, to))
                        << "round " << round << ", [" << from << ", " << to << ")";
        for (int chunk = 0; chunk < filter_block_max; chunk += 64) {
            std::uint64_t expected = 0;
            for (int i = 0; i < 64; ++i)
                expected |= std::uint64_t{marked(chunk + i, chunk + i + 1)} << i;
            ASSERT_EQ(filter_marks_of(*filter, nullptr, filter_block_max, chunk, chunk, pattern),
                      expected)
                << "round " << round << ", chunk " << chunk;
        }
    }
}
