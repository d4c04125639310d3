// The block filter: on blocks of many lines, every kernel lets through each
// line that the exact test or the window scan reports, in code page 437 and
// in UTF-8, and turns down most of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/line.h"
#include "match/units/utf8.h"
#include "tests/matcher_helpers.h"
#include "tests/restore.h"
#include "tests/rounds.h"

namespace {

struct KernelCase {
    const char* name;
    filter_detail::Kernel kernel;
    filter_detail::StreamMaker stream_maker;
    KernelForm form;
};

const KernelCase kernels[] = {
    {"portable", filter_detail::mark_portable, filter_detail::make_stream_portable,
     KernelForm::portable},
    {"128", filter_detail::mark_128, filter_detail::make_stream_128, KernelForm::v128},
    {"128 kernel, portable stream", filter_detail::mark_128, filter_detail::make_stream_portable,
     KernelForm::v128},
    {"avx2", filter_detail::mark_avx2, filter_detail::make_stream_avx2, KernelForm::avx2},
    {"avx2 kernel, portable stream", filter_detail::mark_avx2, filter_detail::make_stream_portable,
     KernelForm::avx2},
};

// Whether k holds a vector stream maker this processor runs, to be held to
// the byte-by-byte one.
bool runs_vector_stream(const KernelCase& k) {
    return k.form != KernelForm::portable && can_run(k.form) &&
           k.stream_maker != filter_detail::make_stream_portable;
}

// Pieces lines are made of: words, accented letters in code page 437 and in
// UTF-8, characters of three and four bytes, bytes of no class, and stray
// bytes that are UTF-8 of nothing.
const char* const pieces[] = {"the",
                              "assembly",
                              "of",
                              "Elizabeth",
                              "children",
                              "Israel",
                              "and",
                              "jazz",
                              "1611",
                              "x",
                              " ",
                              " ",
                              " ",
                              "  ",
                              "\t",
                              ".",
                              ",",
                              "\x82",
                              "\x8A",
                              "\x94",
                              "\xA4",
                              "\xE1",
                              "\xFF",
                              "\xC3\xA9",
                              "\xC3\x89",
                              "\xC3\xB1",
                              "\xC5\x81",
                              "\xE2\x80\x94",
                              "\xF0\x9F\x98\x80",
                              "\xC3",
                              "\xA9",
                              "\xE2\x80",
                              "\xC3\xA0",
                              "\xC3\xB6",
                              "\xC3\xBC",
                              "\xC3\xA7",
                              "\xC3\x80",
                              "\xC3\x9F",
                              "\xC2\xA0",
                              "\xD0\x96",
                              "e",
                              "a",
                              "s",
                              "b",
                              "l",
                              "y"};

bool is_utf8_piece(const std::string& piece) {
    return piece.size() > 1 && static_cast<unsigned char>(piece[0]) >= 0xC2;
}

// How a block's lines are written.
enum class Kind {
    cp437, // code page 437 letters, and now and then a UTF-8 character
    utf8,  // UTF-8 characters of every length, and broken ones
    latin, // UTF-8 characters of two bytes only, most of them accented letters
};

bool allowed(const std::string& piece, Kind kind) {
    const unsigned char first = static_cast<unsigned char>(piece[0]);
    switch (kind) {
    case Kind::cp437:
        return !is_utf8_piece(piece);
    case Kind::utf8:
        return first < 0x80 || is_utf8_piece(piece);
    case Kind::latin:
        return first < 0x80 ||
               (piece.size() == 2 && first >= 0xC2 && first <= 0xDF && first != 0xC5);
    }
    return false;
}

// A line of random pieces of the kind, mostly with the text or a damaged copy
// of it in it.
std::string make_line(std::mt19937& random, const std::string& text, Kind kind) {
    std::uniform_int_distribution<int> count(0, 14);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::string line;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        std::string piece = pieces[pick(random)];
        // Now and then what the kind leaves out: a UTF-8 character among code
        // page 437, a lone lead or continuation byte among UTF-8.
        const bool odd_one = kind == Kind::cp437   ? random() % 4 == 0
                             : kind == Kind::latin ? piece.size() == 1 && random() % 8 == 0
                                                   : false;
        if (!allowed(piece, kind) && !odd_one)
            continue;
        line += piece;
    }
    if (random() % 3 != 0 && !text.empty()) {
        // The text with a few edits, somewhere in the line.
        std::string copy = text;
        const int edits = static_cast<int>(random() % 5);
        for (int e = 0; e < edits && !copy.empty(); ++e) {
            const size_t at = random() % copy.size();
            switch (random() % 3) {
            case 0:
                copy.erase(at, 1);
                break;
            case 1:
                copy.insert(at, 1, "qxe. "[random() % 5]);
                break;
            default:
                copy[at] = "qxe. "[random() % 5];
            }
        }
        line.insert(std::min(line.size(), static_cast<size_t>(random() % (line.size() + 1))), copy);
    }
    return line;
}

struct Block {
    std::string bytes;
    std::vector<std::pair<int, int>> lines; // trimmed [from, to) of each line
};

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first `ascii` lines hold no byte of 0x80 or above, so that the block
// is read plainly at first.
Block make_block(std::mt19937& random, const std::string& text, Kind kind, int lines, int ascii) {
    Block block;
    for (int i = 0; i < lines; ++i) {
        std::string line = make_line(random, text, kind);
        if (i < ascii)
            line.erase(std::remove_if(line.begin(), line.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
                       line.end());
        int from = static_cast<int>(block.bytes.size());
        block.bytes += line;
        int to = static_cast<int>(block.bytes.size());
        while (to > from && is_blank(block.bytes[to - 1]))
            --to;
        while (from < to && is_blank(block.bytes[from]))
            ++from;
        block.lines.emplace_back(from, to);
        block.bytes += random() % 5 == 0 ? "\r\n" : "\n";
    }
    return block;
}

// A text of `n` bytes, or a few fewer where a UTF-8 character would be cut.
std::string random_text(std::mt19937& random, Kind kind, int n) {
    const bool utf8 = kind != Kind::cp437;
    std::string text;
    while (static_cast<int>(text.size()) < n) {
        std::string piece = pieces[random() % std::size(pieces)];
        const unsigned char first = static_cast<unsigned char>(piece[0]);
        if (first >= 0x80 && !(utf8 && allowed(piece, kind)))
            continue;
        text += piece;
    }
    text.resize(static_cast<size_t>(n));
    if (utf8)
        while (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80)
            text.pop_back(); // no character cut at the end
    return text.empty() ? std::string("e") : text;
}

std::string random_text(std::mt19937& random, Kind kind) {
    return random_text(random, kind, std::uniform_int_distribution<int>(1, 80)(random));
}

// Every reported line gets through, whichever lines the caller asks for.
// A third of the lines hold no copy of the text, and the filter turns down
// a share of the lines the scan does not report under every kernel (about a
// quarter byte by byte, a sixth striped, which may mark more): a filter that
// lets everything through fails.
TEST(BlockFilter, LetsThroughEveryLineTheScanReports) {
    const Restore kept(match_kernels);
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261222);
    int turned_down[std::size(kernels)] = {}; // by each kernel, over all rounds
    int unreported = 0;                       // lines asked for that the scan does not report
    for (int round = 0; round < 120 && !HasFailure(); ++round) {
        const Kind kind = static_cast<Kind>(round % 3);
        // A code page 437 text now and then, on UTF-8 lines too.
        const std::string text = random_text(random, round % 4 == 1 ? Kind::cp437 : kind);
        const Pattern pattern = make_pattern(text);
        const Block block =
            make_block(random, text, kind, 400 + round * 10, round % 5 == 3 ? 150 : 0);
        const int size = static_cast<int>(block.bytes.size());
        ASSERT_LE(size, filter_block_max);
        // Some rounds skip lines, as the file search does after a line it
        // cannot take in place.
        const size_t skip = round % 3 == 2 ? 7 : 1;
        // The lines the scan reports, the same under every kernel of the
        // filter: worked out once.
        std::vector<char> reported(block.lines.size());
        for (size_t i = 0; i < block.lines.size(); i += skip) {
            const auto [from, to] = block.lines[i];
            reported[i] = match_line(block.bytes.data() + from, to - from, units.data(), pattern,
                                     test_scratch)
                              .position >= 0;
            unreported += !reported[i];
        }
        for (size_t c = 0; c < std::size(kernels); ++c) {
            const KernelCase& k = kernels[c];
            if (!can_run(k.form))
                continue;
            SCOPED_TRACE(k.name);
            match_kernels.mark = k.kernel;
            match_kernels.make_stream = k.stream_maker;
            start_filter(*filter);
            for (size_t i = 0; i < block.lines.size(); i += skip) {
                const auto [from, to] = block.lines[i];
                const bool may =
                    filter_may_match(*filter, block.bytes.data(), size, from, to, pattern);
                turned_down[c] += !may;
                if (reported[i] && !may) {
                    ADD_FAILURE() << "text '" << shown(text) << "' line " << i << " '"
                                  << shown(block.bytes.substr(static_cast<size_t>(from),
                                                              static_cast<size_t>(to - from)))
                                  << "' turned down";
                    break;
                }
            }
        }
    }
    for (size_t c = 0; c < std::size(kernels); ++c) {
        if (!can_run(kernels[c].form))
            continue;
        EXPECT_GE(10 * turned_down[c], unreported)
            << kernels[c].name << ": " << turned_down[c] << " of " << unreported;
    }
}

// At every length of text from 1 to 80, so at every limit from 1 edit to 14,
// under every kernel: no reported line turned down, by the plan the text gets
// or by the plan of parts that cover the text, each within a share of the
// edits. Where the two differ (fewer stretches of 16 characters, each within
// a larger share), the plan the text gets lets through fewer lines of these
// blocks.
TEST(BlockFilter, AtEveryLengthLetsThroughEveryReportedLine) {
    const Restore kept(match_kernels);
    auto filter = std::make_unique<BlockFilter>();
    auto parts = std::make_unique<Pattern>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261224);
    int chosen_passed = 0, parts_passed = 0;
    for (const KernelCase& k : kernels) {
        if (!can_run(k.form))
            continue;
        SCOPED_TRACE(k.name);
        match_kernels.mark = k.kernel;
        match_kernels.make_stream = k.stream_maker;
        for (int length = 1; length <= pattern_text_max; ++length) {
            const Kind kind = static_cast<Kind>(length % 3);
            const std::string text = random_text(random, kind, length);
            const Pattern pattern = make_pattern(text);
            *parts = pattern;
            filter_detail::plan_in_parts(*parts);
            const bool differ = parts->filter_parts != pattern.filter_parts;
            const Block block = make_block(random, text, kind, 300, length % 4 == 0 ? 100 : 0);
            const int size = static_cast<int>(block.bytes.size());
            ASSERT_LE(size, filter_block_max);
            for (const Pattern* plan : {&pattern, static_cast<const Pattern*>(parts.get())}) {
                start_filter(*filter);
                for (size_t i = 0; i < block.lines.size(); ++i) {
                    const auto [from, to] = block.lines[i];
                    const std::string line = block.bytes.substr(static_cast<size_t>(from),
                                                                static_cast<size_t>(to - from));
                    const bool reported =
                        match_line(line.data(), to - from, units.data(), *plan, test_scratch)
                            .position >= 0;
                    const bool may =
                        filter_may_match(*filter, block.bytes.data(), size, from, to, *plan);
                    if (reported && !may) {
                        ADD_FAILURE()
                            << "text '" << shown(text) << "' line " << i << " '" << shown(line)
                            << "' turned down, " << (plan == &pattern ? "its plan" : "parts");
                        return;
                    }
                    if (differ)
                        (plan == &pattern ? chosen_passed : parts_passed) += may;
                }
            }
        }
    }
    RecordProperty("chosen_passed", chosen_passed);
    RecordProperty("parts_passed", parts_passed);
    EXPECT_GT(parts_passed, 0);
    EXPECT_LE(chosen_passed, parts_passed);
}

// Where a text's plan has one part shorter than the text, the part at every
// place it may take, under every kernel: no reported line turned down, and
// the line's search by the marks made so (match_marked_line, told the
// filter's plan) finds what the search of the whole line finds.
TEST(BlockFilter, AtEveryPlaceOfThePartLetsThroughEveryReportedLine) {
    const Restore kept(match_kernels);
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261226);
    int moved = 0; // places run that are not the pattern's own
    for (const KernelCase& k : kernels) {
        if (!can_run(k.form))
            continue;
        SCOPED_TRACE(k.name);
        match_kernels.mark = k.kernel;
        match_kernels.make_stream = k.stream_maker;
        for (int length = 1; length <= pattern_text_max && !HasFailure(); ++length) {
            const Kind kind = static_cast<Kind>(length % 3);
            const std::string text = random_text(random, kind, length);
            const Pattern pattern = make_pattern(text);
            const int places = filter_detail::part_places(pattern);
            if (places == 1)
                continue;
            const Block block = make_block(random, text, kind, 200, 120);
            const int size = static_cast<int>(block.bytes.size());
            ASSERT_LE(size, filter_block_max);
            std::vector<LineMatch> found;
            for (const auto& [from, to] : block.lines)
                found.push_back(match_line(block.bytes.data() + from, to - from, units.data(),
                                           pattern, test_scratch));
            for (int first = 0; first < places && !HasFailure(); ++first) {
                filter_detail::place_part(*filter, pattern, first);
                start_filter(*filter);
                moved += first != pattern.filter_first[0];
                for (size_t i = 0; i < block.lines.size(); ++i) {
                    const auto [from, to] = block.lines[i];
                    const std::string line = block.bytes.substr(static_cast<size_t>(from),
                                                                static_cast<size_t>(to - from));
                    if (!filter_may_match(*filter, block.bytes.data(), size, from, to, pattern)) {
                        if (found[i].position >= 0)
                            ADD_FAILURE()
                                << "text '" << shown(text) << "' place " << first << " line " << i
                                << " '" << shown(line) << "' turned down";
                        continue;
                    }
                    const LineMarks marks = {filter->marks, from,
                                             &filter_detail::filter_plan(*filter, pattern)};
                    const LineMatch marked = match_marked_line(line.data(), to - from, marks,
                                                               units.data(), pattern, test_scratch);
                    if (marked.position != found[i].position)
                        ADD_FAILURE() << "text '" << shown(text) << "' place " << first << " line "
                                      << i << " '" << shown(line) << "' found at "
                                      << marked.position << ", not " << found[i].position;
                }
            }
        }
    }
    EXPECT_GT(moved, 0);
}

// The count on a block takes the place of the part that marks fewest there:
// here the text's start fills the block, and only a place past it is rare.
TEST(BlockFilter, CountingMovesThePartToWhereItIsRare) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    const std::string text = "abcdefghijklmnopqrstuvw";
    const Pattern pattern = make_pattern(text);
    ASSERT_EQ(pattern.filter_parts, 1);
    ASSERT_EQ(pattern.filter_first[0], 0);
    ASSERT_GT(filter_detail::part_places(pattern), 1);
    std::string bytes;
    while (static_cast<int>(bytes.size()) < 2 * place_sample)
        bytes += "and then abcdefghijklmnop again\n";
    const int size = static_cast<int>(bytes.size());
    const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
    // Before the filter has read a few blocks, no count: the pattern's own.
    start_filter(*filter);
    filter_detail::choose_part_place(*filter, block, size, 0, pattern);
    EXPECT_FALSE(filter->plan_own);
    for (int b = 0; b < pieces_wait; ++b)
        start_filter(*filter);
    filter_detail::choose_part_place(*filter, block, size, 0, pattern);
    ASSERT_TRUE(filter->plan_own);
    EXPECT_GE(filter->plan.filter_first[0], 3);
    // Within a block, later calls change nothing.
    filter_detail::choose_part_place(*filter, block, size, place_sample, pattern);
    EXPECT_TRUE(filter->plan_own);
    // Chosen for this text only: another, in the next block, is searched by
    // its own plan.
    const Pattern other = make_pattern("abcdefghijklmnopqrstuvx");
    start_filter(*filter);
    filter_detail::choose_part_place(*filter, block, size, 0, other);
    EXPECT_FALSE(filter->plan_own);
    EXPECT_EQ(&filter_detail::filter_plan(*filter, other), &other);
}

// Makes the stream of bytes[from, ...) up to `need` in `reading` with the
// byte-by-byte maker in `reference` and with `maker` in `other`, both taken
// on to the same end (a vector maker may stop further on), in `made`; they
// must give the same stream bytes and marks.
void expect_same_streams(BlockFilter& reference, BlockFilter& other,
                         filter_detail::StreamMaker maker, const unsigned char* bytes, int size,
                         int from, int need, FilterReading reading, const Pattern& pattern,
                         int& made) {
    for (BlockFilter* f : {&reference, &other}) {
        start_filter(*f);
        f->reading = reading;
        f->stream_start = from;
        std::memset(f->marks, 0, sizeof f->marks);
    }
    made = filter_detail::make_stream_portable(reference, bytes, size, from, need, pattern);
    int other_made = maker(other, bytes, size, from, need, pattern);
    ASSERT_GE(other_made, need);
    while (made != other_made) {
        if (made < other_made)
            made = filter_detail::make_stream_portable(reference, bytes, size, made, other_made,
                                                       pattern);
        else
            other_made =
                filter_detail::make_stream_portable(other, bytes, size, other_made, made, pattern);
    }
    ASSERT_EQ(
        std::memcmp(reference.stream + from, other.stream + from, static_cast<size_t>(made - from)),
        0);
    ASSERT_EQ(std::memcmp(reference.marks, other.marks, sizeof reference.marks), 0);
}

// Each vector form against the byte-by-byte one: its stream maker gives the
// same stream bytes and marks from the start of a line; its kernel marks every
// mark-sized stretch the byte-by-byte kernel marks (a striped kernel may mark
// more) and finds the same bytes of 0x80 or above.
TEST(BlockFilter, EachFormAgreesWithTheByteByByteOne) {
    auto reference = std::make_unique<BlockFilter>();
    auto other = std::make_unique<BlockFilter>();
    std::mt19937 random(20261225);
    constexpr int per_mark = 1 << filter_mark_shift;
    for (const KernelCase& k : kernels) {
        if (!runs_vector_stream(k))
            continue;
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 150; ++round) {
            const Kind kind = static_cast<Kind>(round % 3);
            const std::string text = random_text(random, round % 4 == 1 ? Kind::cp437 : kind);
            const Pattern pattern = make_pattern(text);
            const Block block = make_block(random, text, kind, 100 + round * 4, 0);
            const auto* bytes = reinterpret_cast<const unsigned char*>(block.bytes.data());
            const int size = static_cast<int>(block.bytes.size());
            const bool utf8 = kind != Kind::cp437;
            // The stream starts at a line, as the filter starts it: the vector
            // makers look at the byte before.
            const int from = round % 2 == 0 ? 0 : block.lines[1].first;
            const int need = size - static_cast<int>(random() % 100);
            int made = 0;
            expect_same_streams(*reference, *other, k.stream_maker, bytes, size, from, need,
                                utf8 ? FilterReading::utf8 : FilterReading::cp437, pattern, made);
            if (HasFatalFailure())
                return;
            if (pattern.filter_parts == 0)
                continue;
            // The kernels read the stream from `begin` on, as the filter
            // asks them: at most a span before the first end they answer for.
            const int span = filter_detail::span_bytes(pattern, utf8);
            const int first = from + static_cast<int>(random() % 300);
            const int begin = std::max(from, first - static_cast<int>(random() % (span + 1)));
            for (BlockFilter* f : {reference.get(), other.get()})
                std::memset(f->marks, 0, sizeof f->marks);
            const bool high = filter_detail::mark_portable(reference->stream, begin, first, made,
                                                           utf8, pattern, reference->marks);
            ASSERT_EQ(k.kernel(reference->stream, begin, first, made, utf8, pattern, other->marks),
                      high);
            for (int c = first / per_mark; c <= (made - 1) / per_mark; ++c)
                if (reference->marks[c] != 0 && other->marks[c] == 0) {
                    ADD_FAILURE() << "text '" << shown(text) << "': positions from " << c * per_mark
                                  << " left unmarked";
                    return;
                }
        }
    }
}

// The plan of `text` with its one part cut to its first `length`
// characters: still a plan both kernels run alike, with a part shorter than
// a lane.
Pattern with_part_cut(const char* text, int length) {
    Pattern pattern = make_pattern(text);
    const std::uint16_t kept = static_cast<std::uint16_t>((1u << length) - 1);
    pattern.filter_length[0] = length;
    for (std::uint16_t& mask : pattern.filter_masks[0])
        mask &= kept;
    for (int n = 0; n < 16; ++n) {
        pattern.filter_low[0][n] &= kept;
        pattern.filter_high[0][n] &= kept;
    }
    return pattern;
}

// The texts of the most errors the vector kernels take, whose form counts
// the distance of the part instead of a row of the automaton for each count
// of errors, and parts cut shorter than a lane. On blocks of near copies, in
// the plain and the UTF-8 readings, with ends from many places and the
// stream read from up to a span before them, each vector kernel marks every
// mark-sized stretch the byte-by-byte one marks and finds the same bytes of
// 0x80 or above.
TEST(BlockFilter, AtTheMostErrorsEachFormMarksWhatTheByteByByteOneMarks) {
    struct Case {
        const char* text;
        int length; // of the part, cut; 0: as planned
    };
    const Case cases[] = {
        {"the children of Israel", 0},  {"unto the LORD thy God", 0},
        {"Elizabeth the first", 0},     {"the children of Israel", 15},
        {"the children of Israel", 11}, {"jazz and the assembly", 7},
    };
    auto reference = std::make_unique<BlockFilter>();
    auto other = std::make_unique<BlockFilter>();
    std::mt19937 random(20261226);
    constexpr int per_mark = 1 << filter_mark_shift;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ", part of " + std::to_string(c.length));
        const Pattern pattern =
            c.length == 0 ? make_pattern(c.text) : with_part_cut(c.text, c.length);
        ASSERT_EQ(pattern.filter_errors, filter_detail::vector_errors_max);
        ASSERT_EQ(pattern.filter_lane_bits, 16);
        ASSERT_EQ(pattern.filter_parts, 1);
        for (const Kind kind : {Kind::cp437, Kind::latin}) {
            const Block block = make_block(random, c.text, kind, 300, 0);
            const auto* bytes = reinterpret_cast<const unsigned char*>(block.bytes.data());
            const int size = static_cast<int>(block.bytes.size());
            const bool utf8 = kind != Kind::cp437;
            int made = 0;
            expect_same_streams(*reference, *other, filter_detail::make_stream_portable, bytes,
                                size, 0, size, utf8 ? FilterReading::utf8 : FilterReading::cp437,
                                pattern, made);
            if (HasFatalFailure())
                return;
            const int span = filter_detail::span_bytes(pattern, utf8);
            for (int round = 0; round < 12; ++round) {
                const int first = static_cast<int>(random() % 2000);
                const int begin = std::max(0, first - static_cast<int>(random() % (span + 1)));
                const int to = made - static_cast<int>(random() % 500);
                for (const KernelCase& k : kernels) {
                    if (k.form == KernelForm::portable || !can_run(k.form))
                        continue;
                    SCOPED_TRACE(k.name);
                    for (BlockFilter* f : {reference.get(), other.get()})
                        std::memset(f->marks, 0, sizeof f->marks);
                    const bool high = filter_detail::mark_portable(
                        reference->stream, begin, first, to, utf8, pattern, reference->marks);
                    ASSERT_EQ(
                        k.kernel(reference->stream, begin, first, to, utf8, pattern, other->marks),
                        high);
                    for (int m = first / per_mark; m <= (to - 1) / per_mark; ++m)
                        ASSERT_FALSE(reference->marks[m] != 0 && other->marks[m] == 0)
                            << "positions from " << m * per_mark << " left unmarked";
                }
            }
        }
    }
}

// Characters of other scripts, with and without combining marks: each a
// letter of its own, a letter folded to Latin, a digit, a mark alone or
// none of these.
const char* const script_pieces[] = {
    "москва",
    "Москва",
    "МОСКВА",
    "м",
    "о",
    "с",
    "к",
    "в",
    "а",
    "й",
    "и\xCC\x86", // и and a breve: й
    "ё",
    "е",
    "ш",
    "ΑΘΗΝΑ",
    "ά",
    "α\xCC\x81", // ά
    "ς",
    "σ",
    "Σ",
    "שָׁלוֹם",
    "ש",
    "北",
    "南",
    "が",
    "か\xE3\x82\x99", // が
    "한",
    "항",
    "e\xCC\x81",
    "é",
    "ễ",
    "e\xCC\x82\xCC\x83", // ễ, a character of five bytes
    "\xCC\x81",          // a mark alone: at a line's start, a character of its own
    "ı",
    "i",
    "٣",
    "3",
    "𝐀",
    "𠀀",
    "Ａ",
    "—",
    "«",
    " ",
    " ",
    " ",
    "\t",
    ".",
    "a",
    "e"};

// A line of script pieces, with the text's pieces now and then, each piece
// kept, dropped, doubled or replaced, so that characters stay whole.
std::string make_script_line(std::mt19937& random, const std::vector<std::string>& text) {
    std::uniform_int_distribution<size_t> pick(0, std::size(script_pieces) - 1);
    std::string line;
    for (int n = static_cast<int>(random() % 12); n > 0; --n)
        line += script_pieces[pick(random)];
    if (random() % 3 != 0) {
        std::string copy;
        for (const std::string& piece : text) {
            const unsigned r = random() % 20;
            copy += r == 0   ? ""
                    : r == 1 ? piece + piece
                    : r == 2 ? script_pieces[pick(random)]
                             : piece;
        }
        line += copy;
        for (int n = static_cast<int>(random() % 4); n > 0; --n)
            line += script_pieces[pick(random)];
    }
    return line;
}

// Lines of other scripts: every kernel and stream lets through every line
// the scan reports, and a Russian word turns down lines of other letters.
TEST(BlockFilter, LetsThroughEveryReportedLineOfOtherScripts) {
    const Restore kept(match_kernels);
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261224);
    for (const KernelCase& k : kernels) {
        if (!can_run(k.form))
            continue;
        SCOPED_TRACE(k.name);
        match_kernels.mark = k.kernel;
        match_kernels.make_stream = k.stream_maker;
        for (int round = 0; round < 90; ++round) {
            std::vector<std::string> text_pieces;
            std::string text;
            for (int n = 1 + static_cast<int>(random() % 14); n > 0; --n) {
                text_pieces.push_back(script_pieces[random() % std::size(script_pieces)]);
                text += text_pieces.back();
            }
            if (utf8_characters(text.data(), static_cast<int>(text.size())) > pattern_text_max)
                continue;
            const Pattern pattern = make_pattern(text);
            std::string bytes;
            std::vector<std::pair<int, int>> lines;
            while (bytes.size() < 40000) {
                const std::string line = make_script_line(random, text_pieces);
                int from = static_cast<int>(bytes.size());
                bytes += line;
                int to = static_cast<int>(bytes.size());
                while (to > from && is_blank(bytes[to - 1]))
                    --to;
                while (from < to && is_blank(bytes[from]))
                    ++from;
                lines.emplace_back(from, to);
                bytes += "\n";
            }
            const int size = static_cast<int>(bytes.size());
            start_filter(*filter);
            for (size_t i = 0; i < lines.size(); ++i) {
                const auto [from, to] = lines[i];
                const std::string line =
                    bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
                const bool reported =
                    match_line(line.data(), to - from, units.data(), pattern, test_scratch)
                        .position >= 0;
                if (reported && !filter_may_match(*filter, bytes.data(), size, from, to, pattern)) {
                    ADD_FAILURE() << "text '" << shown(text) << "' line " << i << " '"
                                  << shown(line) << "' turned down";
                    return;
                }
            }
        }
        // Characters of 17 bytes, e and eight marks: a stretch of them spans
        // more bytes than the kernels look back over, so their lines are let
        // through.
        {
            std::string text, line;
            for (int i = 0; i < 16; ++i) {
                text += "ễ";
                line += "e\xCC\x82\xCC\x83\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x80\xCC\x81";
            }
            const Pattern pattern = make_pattern(text);
            std::string bytes;
            std::vector<int> starts;
            for (int shift = 0; bytes.size() < 30000; shift = (shift + 1) % 37) {
                starts.push_back(static_cast<int>(bytes.size()) + shift);
                bytes += std::string(static_cast<size_t>(shift), '.') + line + "\n";
            }
            start_filter(*filter);
            for (const int from : starts)
                ASSERT_TRUE(filter_may_match(*filter, bytes.data(), static_cast<int>(bytes.size()),
                                             from, from + static_cast<int>(line.size()), pattern))
                    << from;
        }
        // The letters of other scripts are told apart: lines of Greek and
        // Chinese never pass for a Russian word.
        const Pattern pattern = make_pattern("москва");
        std::string bytes;
        while (bytes.size() < 20000)
            bytes += "ΑΘΗΝΑ и 北南 ש ά ΣΣΣΣ\n";
        start_filter(*filter);
        int passed = 0;
        for (int from = 0; from < static_cast<int>(bytes.size());) {
            const int to = static_cast<int>(bytes.find('\n', static_cast<size_t>(from)));
            passed += filter_may_match(*filter, bytes.data(), static_cast<int>(bytes.size()), from,
                                       to, pattern);
            from = to + 1;
        }
        EXPECT_EQ(passed, 0);
    }
}

// Lines of scripts written in characters of three bytes, with their marks;
// and what the vector makers must hand to the byte-by-byte one: a mark of
// two bytes after a character of three, marks at a line's start, longer
// forms, surrogates and cut characters, characters of four bytes.
const char* const three_byte_lines[] = {
    "日本語の説明書では、ファイルの名前と文字列の長さを最初に確かめます。",
    "ﾌｧｲﾙを開くと、ガイドとか\xE3\x82\x99いと\xE3\x82\x99が表示されます",
    "中文的字符串处理函数在这里，北京和南京都很大。",
    "한국어 문장에서 파일 이름과 문자열의 길이를 확인합니다.",
    "ภาษาไทยมีสระและวรรณยุกต์ เช่น ที่ นี่ น้ำ ไม่ได้",
    "हिन्दी में कुछ शब्द लिखे गए हैं: संस्कृत, कृष्ण, प्रेम।",
    "北\xCC\x81京 a\xE0\xB8\xB1 \xE0\xB8\xB1ไทย é\xE0\xA4\x82 ễ\xE0\xA4\x82",
    "\xE0\xA4\x82हि \xE3\x82\x99か 𠀀北𝐀 москва évolution",
};

// Lines the vector makers must hand to the byte-by-byte one whole or in part,
// mostly ASCII, so that the vectors before them meet no other character of
// three bytes.
const char* const three_byte_hostile_lines[] = {
    "bad \xE0\x80\x80 and \xED\xA0\x80 and \xEF\xBF\xBD here",
    "a character of three bytes cut after two \xE2\x80 and after one \xE2 in ASCII words",
};

// Every vector stream maker against the byte-by-byte one on blocks of these
// lines, cut at every place of the 64 bytes the makers take at a time: the
// same stream bytes and marks; and the filter lets through every line the
// scan reports, for words of each script.
TEST(BlockFilter, StreamsOfCharactersOfThreeBytesAgreeWithTheByteByByteOne) {
    auto reference = std::make_unique<BlockFilter>();
    auto other = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261226);
    const Restore kept(match_kernels);
    const char* const texts[] = {"ふぁいる", "文字列", "北京",   "파일", "วรรณยุกต์",
                                 "संस्कृत",     "कृष्ण",    "がいど", "ไม่ได้", "中文的字"};
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        const Pattern pattern = make_pattern(texts[round % std::size(texts)]);
        std::string bytes;
        std::vector<std::pair<int, int>> lines;
        while (bytes.size() < 20000) {
            // A shift of up to 63 ASCII bytes moves the lines over the 64.
            std::string line(random() % 64, '.');
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
                line += random() % 3 == 0
                            ? three_byte_hostile_lines[random() % 2]
                            : three_byte_lines[random() % std::size(three_byte_lines)];
            lines.emplace_back(static_cast<int>(bytes.size()),
                               static_cast<int>(bytes.size() + line.size()));
            bytes += line + "\n";
        }
        // A character cut after two bytes, then ASCII, at every place of the
        // 64 bytes after a line of three-byte characters.
        for (int shift = 0; shift < 128; ++shift) {
            for (const std::string& line :
                 {std::string("日本語の文"), std::string(static_cast<size_t>(shift), '.') +
                                                 "\xE2\x80 cut, then 32 bytes and more of ASCII"}) {
                lines.emplace_back(static_cast<int>(bytes.size()),
                                   static_cast<int>(bytes.size() + line.size()));
                bytes += line + "\n";
            }
        }
        // Kanji none of the texts hold, whose stream bytes the vector makers
        // know by their page, and at every place of the 64 bytes one they
        // must look up: a character of the text, a mark, punctuation, a
        // full-width or half-width form.
        const std::string text = texts[round % std::size(texts)];
        const std::string odd_ones[] = {
            text.substr(0,
                        text.find_first_of(
                            "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF", 1)),
            "\xE3\x82\x99",
            "、",
            "Ａ",
            "ｱ",
            "ガ"};
        for (int place = 0; place < 64; ++place) {
            std::string line(static_cast<size_t>(place % 3), '.');
            for (int n = 0; n < place / 3 + 1; ++n)
                line += "山";
            line += odd_ones[place % std::size(odd_ones)];
            for (int n = 0; n < 30; ++n)
                line += "山";
            lines.emplace_back(static_cast<int>(bytes.size()),
                               static_cast<int>(bytes.size() + line.size()));
            bytes += line + "\n";
        }
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
        const int size = static_cast<int>(bytes.size());
        for (const KernelCase& k : kernels) {
            if (!can_run(k.form))
                continue;
            SCOPED_TRACE(std::string(k.name) + ", text " + text);
            if (runs_vector_stream(k)) {
                const int from = lines[random() % 20].first;
                const int need = size - static_cast<int>(random() % 100);
                int made = 0;
                expect_same_streams(*reference, *other, k.stream_maker, block, size, from, need,
                                    FilterReading::utf8, pattern, made);
                if (HasFatalFailure())
                    break;
            }
            match_kernels.mark = k.kernel;
            match_kernels.make_stream = k.stream_maker;
            start_filter(*reference);
            for (const auto& [from, to] : lines) {
                const bool reported =
                    match_line(bytes.data() + from, to - from, units.data(), pattern, test_scratch)
                        .position >= 0;
                if (reported &&
                    !filter_may_match(*reference, bytes.data(), size, from, to, pattern)) {
                    ADD_FAILURE() << "line '"
                                  << shown(bytes.substr(static_cast<size_t>(from),
                                                        static_cast<size_t>(to - from)))
                                  << "' turned down";
                    break;
                }
            }
        }
    }
}

// Lines of characters of two bytes, and the ones the vector makers must
// hand on to the byte-by-byte one: combining marks after a letter of one,
// two and three bytes, after another mark and at a line's start; leads
// without their continuation and continuations without their lead; an
// overlong form.
const char* const two_byte_lines[] = {
    "À propos, la façon déjà vue: évolution, naïveté, cœur, Ærø, ß",
    "ΑΘΗΝΑ Αθήνα λόγος ύδωρ ς σ",
    "Москва москва ёлка ЙОГУРТ щи",
    "e\xCC\x81 e\xCC\x82\xCC\x83 é\xCC\x81 и\xCC\x86 北\xCC\x81 à",
    "\xCC\x81 a mark first, then évolution",
    "cut \xC3 lead, \xA9 alone, \xC0\x80 overlong, \xC3\xC3\xA9 twice",
    // Bytes 0 and 1 are of no pair: after them a continuation stands alone.
    "\x01\xA9 and \x01\x80 after a byte 1, then d\xC3\xA9j\xC3\xA0",
};

// Every vector stream maker against the byte-by-byte one on blocks of these
// lines, each moved to every place of the 64 bytes, and asked up to every
// place of 64 bytes: the same stream bytes and marks.
TEST(BlockFilter, StreamsOfCharactersOfTwoBytesAgreeWithTheByteByByteOne) {
    auto reference = std::make_unique<BlockFilter>();
    auto other = std::make_unique<BlockFilter>();
    const char* const texts[] = {"évolution", "москва", "αθήνα", "façon"};
    std::string bytes;
    std::vector<int> starts;
    for (int shift = 0; shift < 64; ++shift)
        for (const char* line : two_byte_lines) {
            starts.push_back(static_cast<int>(bytes.size()));
            bytes += std::string(static_cast<size_t>(shift), '.') + line + "\n";
        }
    // A long run of accented text, to be made in one go.
    for (int n = 0; n < 40; ++n)
        bytes += two_byte_lines[n % 3];
    bytes += "\n";
    const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    for (const KernelCase& k : kernels) {
        if (!runs_vector_stream(k))
            continue;
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 256; ++round) {
            const Pattern pattern = make_pattern(texts[round % std::size(texts)]);
            const int from = starts[static_cast<size_t>(round * 7) % starts.size()];
            const int need = std::min(size, from + 64 * (1 + round % 5) + round % 64);
            int made = 0;
            expect_same_streams(*reference, *other, k.stream_maker, block, size, from, need,
                                FilterReading::utf8, pattern, made);
            if (HasFatalFailure())
                return;
        }
    }
}

// Text whose leads are nearly all of one pair, among them each of a few odd
// bytes, once before ASCII: a lead cut short, a character of another pair,
// a continuation alone or after a byte 1, combining marks, and some of
// those again, among ASCII, before any lead of two bytes; made from each of
// 64 places, so that each odd byte falls at every place of the 32 bytes a
// vector maker takes at once (but for those that start in a character).
// Leads CC and CD start combining marks.
TEST(BlockFilter, StreamsOfOnePairAgreeWithTheByteByByteOne) {
    auto reference = std::make_unique<BlockFilter>();
    auto other = std::make_unique<BlockFilter>();
    const struct {
        const char* text;
        const char* line;
    } runs[] = {
        {"évolution", "\xC2\xAB déjà vu \xC2\xBB, naïveté, Ærø, ß"},
        {"москва", "Москва ёлка, щи"},
        {"évolution", "e\xCC\x81 a\xCC\x80\xCC\x82 o\xCC\x82 u\xCC\x88"},
    };
    const char* const odd[] = {"\xC3",     "\xD0",      "\xC5\x93",  "\xA9",
                               "\x01\xA9", "é\xCC\x81", "\n\xCC\x81"};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.line);
        const Pattern pattern = make_pattern(run.text);
        // First, before any lead of two bytes: an overlong lead, and a byte 1
        // before a continuation, each among ASCII.
        const std::string dots(36, '.');
        std::string bytes = dots + "\xC0\x80" + dots + "\x01\xA9" + dots + "\n";
        for (const char* o : odd)
            bytes += std::string(run.line) + o + dots + run.line + o + run.line + "\n";
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
        const int size = static_cast<int>(bytes.size());
        for (const KernelCase& k : kernels) {
            if (!runs_vector_stream(k))
                continue;
            SCOPED_TRACE(k.name);
            for (int from = 1; from <= 64; ++from) {
                if ((block[from] & 0xC0) == 0x80)
                    continue; // the stream starts at a character
                int made = 0;
                expect_same_streams(*reference, *other, k.stream_maker, block, size, from, size,
                                    FilterReading::utf8, pattern, made);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// A line that one reading of the block cannot vouch for is let through: in
// a block read as UTF-8, a line that a stray byte makes code page 437; in a
// block read as code page 437, a UTF-8 line; in either, a line that holds
// the text byte for byte where the reading reads those bytes otherwise.
// Each line here is reported only in the reading the block is not read in.
TEST(BlockFilter, LetsThroughLinesOfTheOtherReading) {
    const Restore kept(match_kernels);
    const std::string e_acute = "\xC3\xA9";
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += e_acute;
    const struct {
        const char* what;
        std::string first_line; // sets the block's reading; none: the line comes first
        std::string text;
        std::string line;
    } cases[] = {
        {"stray continuation byte", e_acute, "............", six + "\xA9"},
        {"stray lead byte", e_acute, "............", six + "\xC3"},
        {"lead before a lead", e_acute, "............", "\xC3" + six},
        {"UTF-8 among code page 437", "\x82", six, six},
        // Texts whose exact bytes the block's reading reads otherwise.
        {"a text that is not UTF-8 in a UTF-8 line", "", "\xC3\xA9\xC3\xA9\xC3",
         e_acute + e_acute + e_acute + e_acute},
        {"a UTF-8 text in a line of code page 437", "", "\xC3\xA9t\xC3\xA9",
         "\x82x\xC3\xA9t\xC3\xA9"},
    };
    auto filter = std::make_unique<BlockFilter>();
    for (const KernelCase& k : kernels) {
        if (!can_run(k.form))
            continue;
        match_kernels.mark = k.kernel;
        match_kernels.make_stream = k.stream_maker;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ": " + c.what);
            const Pattern pattern = make_pattern(c.text);
            // Enough lines before it for the kernels' wide paths, or after it.
            std::string block = c.first_line.empty() ? "" : c.first_line + "\n";
            while (!c.first_line.empty() && block.size() < 3000)
                block += "and the word of the day\n";
            const int from = static_cast<int>(block.size());
            block += c.line;
            const int to = static_cast<int>(block.size());
            block += "\nand the word of the day\n";
            while (block.size() < 6000)
                block += "and the word of the day\n";
            std::vector<char> units(block.size());
            ASSERT_GE(match_line(c.line.data(), static_cast<int>(c.line.size()), units.data(),
                                 pattern, test_scratch)
                          .position,
                      0);
            start_filter(*filter);
            EXPECT_TRUE(filter_may_match(*filter, block.data(), static_cast<int>(block.size()),
                                         from, to, pattern));
        }
    }
}

} // namespace

namespace {

struct PieceCase {
    const char* name;
    filter_detail::Kernel kernel;
    filter_detail::PieceFinder finder;
    KernelForm form;
};

const PieceCase piece_cases[] = {
    {"portable", filter_detail::mark_portable, filter_detail::find_pieces_portable,
     KernelForm::portable},
    {"128", filter_detail::mark_128, filter_detail::find_pieces_128, KernelForm::v128},
    {"avx2", filter_detail::mark_avx2, filter_detail::find_pieces_avx2, KernelForm::avx2},
};

// An ASCII line: the text with up to `edits` random edits (or none of it),
// between words, so that many lines are near it and many hold pieces.
std::string ascii_line(std::mt19937& random, const std::string& text, int edits) {
    static const char* const words[] = {"the",    "of", "Israel", "children", "And",  "light",
                                        "heaven", " ",  ",",      ".",        "1611", "EARTH"};
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::string near = text;
    for (int e = pick(edits + 1); e > 0 && !near.empty(); --e) {
        const auto at = static_cast<size_t>(pick(static_cast<int>(near.size())));
        const char c = "aeHt ,x"[pick(7)];
        switch (pick(3)) {
        case 0:
            near[at] = c;
            break;
        case 1:
            near.erase(at, 1);
            break;
        default:
            near.insert(at, 1, c);
        }
    }
    std::string line;
    for (int w = pick(4); w > 0; --w)
        line += std::string(words[pick(12)]) + " ";
    if (pick(4) != 0)
        line += near;
    for (int w = pick(4); w > 0; --w)
        line += std::string(" ") + words[pick(12)];
    return line;
}

} // namespace

// At every length of text from 1 to 80, under every form of the piece finder
// and the automaton: every line the scan reports holds a piece the finder
// finds, and gets through the filter that marks around the pieces.
TEST(BlockFilter, PiecesLetThroughEveryReportedLine) {
    auto filter = std::make_unique<BlockFilter>();
    auto plan = std::make_unique<PiecePlan>();
    std::vector<char> units(filter_block_max);
    std::vector<std::uint64_t> bits(piece_bits_words);
    std::vector<std::uint8_t> need((filter_block_max >> filter_mark_shift) + 1);
    std::vector<std::uint8_t> starts(2 * static_cast<size_t>(piece_start_cells));
    std::mt19937 random(20261225);
    const Restore kept(match_kernels);
    // Each length's block: a quarter as long where a round costs several
    // times as much (rounds.h), still of many lines.
    const size_t lines_bytes = static_cast<size_t>(rounds(20000));
    match_kernels.pieces_always = true;
    int planned = 0, paired = 0;
    for (const PieceCase& k : piece_cases) {
        if (!can_run(k.form))
            continue;
        SCOPED_TRACE(k.name);
        match_kernels.mark = k.kernel;
        match_kernels.find_pieces = k.finder;
        for (int length = 1; length <= pattern_text_max && !HasFailure(); ++length) {
            std::string text;
            while (static_cast<int>(text.size()) < length)
                text += std::string(pieces[std::uniform_int_distribution<int>(0, 16)(random)]);
            text.resize(static_cast<size_t>(length));
            const Pattern pattern = make_pattern(text);
            std::string bytes;
            std::vector<std::pair<int, int>> lines;
            while (bytes.size() < lines_bytes) {
                const std::string line = ascii_line(random, text, pattern.error_limit + 2);
                lines.emplace_back(static_cast<int>(bytes.size()),
                                   static_cast<int>(bytes.size() + line.size()));
                bytes += line + "\n";
            }
            const int size = static_cast<int>(bytes.size());
            const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
            filter_detail::plan_pieces(*plan, pattern, block, size, bits.data(), need.data());
            planned += plan->count > 0;
            paired += plan->count > 0 && plan->pairs;
            start_filter(*filter);
            for (const auto& [from, to] : lines) {
                if (from == to)
                    continue;
                const bool reported =
                    match_line(bytes.data() + from, to - from, units.data(), pattern, test_scratch)
                        .position >= 0;
                std::fill(need.begin(), need.end(), 0);
                const bool found =
                    plan->count == 0 || (filter_detail::find_needs(block, from, to, size, *plan,
                                                                   starts.data(), need.data()),
                                         std::find(need.begin(), need.end(), 1) != need.end());
                const bool may = filter_may_match(*filter, bytes.data(), size, from, to, pattern);
                if (reported && (!found || !may)) {
                    ADD_FAILURE() << "text '" << text << "' line '"
                                  << bytes.substr(static_cast<size_t>(from),
                                                  static_cast<size_t>(to - from))
                                  << "' turned down by " << (found ? "the filter" : "the pieces");
                    break;
                }
            }
        }
    }
    // Every text of more characters than its edits has pieces; where pieces
    // are many, some plans need two of them.
    EXPECT_GT(planned, 60);
    EXPECT_GT(paired, 0);
}
