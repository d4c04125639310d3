// The piece finders (match/filter/pieces.h): at every length of text, each
// vector form sets the very cells the byte-by-byte one sets (of the marks,
// or of the starts where two pieces are needed), and says the
// same of the bytes of 0x80 and above, over the whole block and over
// stretches of it that start and end anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/line.h"
#include "tests/matcher_helpers.h"
#include "tests/restore.h"
#include "tests/rounds.h"

namespace {

struct FinderCase {
    const char* name;
    filter_detail::PieceFinder finder;
    KernelForm form;
};

const FinderCase finders[] = {
    {"128", filter_detail::find_pieces_128, KernelForm::v128},
    {"avx2", filter_detail::find_pieces_avx2, KernelForm::avx2},
};

// Words of the texts and of the lines around them: letters of both cases,
// letters of no class (j, k, w, z), digits, spaces and punctuation.
const char* const words[] = {"the",    "Children", "of",   "ISRAEL", "and",   "light",
                             "heaven", "jazz",     "1611", "wiz",    "kayak", " ",
                             ", ",     ".",        "ab",   "Qx"};

// A line of words, with the text in it now and then, a character or two
// changed, so that pieces are found often and near one another.
std::string line_of(std::mt19937& random, const std::string& text) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::string line;
    for (int w = pick(6); w > 0; --w)
        line += std::string(words[pick(16)]) + " ";
    if (pick(2) == 0) {
        std::string near = text;
        for (int e = pick(3); e > 0 && !near.empty(); --e)
            near[static_cast<size_t>(pick(static_cast<int>(near.size())))] = "eT z,"[pick(5)];
        line += near;
    }
    for (int w = pick(4); w > 0; --w)
        line += std::string(" ") + words[pick(16)];
    return line + "\n";
}

} // namespace

TEST(PieceFinders, EachFormSetsTheCellsOfTheByteByByteOne) {
    auto plan = std::make_unique<PiecePlan>();
    std::vector<std::uint64_t> bits(piece_bits_words);
    // The cells of the marks, or where a plan needs two pieces the cells of
    // their starts.
    const size_t cells =
        std::max((filter_block_max >> filter_mark_shift) + 1, 2 * piece_start_cells);
    std::vector<std::uint8_t> expected(cells), need(cells);
    std::mt19937 random(20261226);
    const Restore kept(match_kernels);
    match_kernels.pieces_always = true;
    const int ranges = rounds(100);
    int planned = 0, paired = 0;
    for (int length = 1; length <= pattern_text_max && !HasFailure(); ++length) {
        std::string text;
        while (static_cast<int>(text.size()) < length)
            text += std::string(words[std::uniform_int_distribution<int>(0, 15)(random)]);
        text.resize(static_cast<size_t>(length));
        const Pattern pattern = make_pattern(text);
        std::string bytes;
        while (bytes.size() < 6000)
            bytes += line_of(random, text);
        const int size = static_cast<int>(bytes.size());
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data());
        filter_detail::plan_pieces(*plan, pattern, block, size, bits.data(), need.data());
        if (plan->count == 0)
            continue;
        ++planned;
        paired += plan->pairs;
        // The block as it is, then with a byte of 0x80 or above in it.
        for (const bool high : {false, true}) {
            if (high)
                bytes[static_cast<size_t>(size / 2)] = '\xE9';
            for (int r = 0; r < ranges; ++r) {
                const auto any = [&](int n) {
                    return std::uniform_int_distribution<int>(0, n)(random);
                };
                // The whole block, then stretches of every size from a few
                // bytes on, at any start.
                const int from = r == 0 ? 0 : any(size - 1);
                const int to = r == 0 ? size : std::min(size, from + any(r % 2 == 0 ? 80 : 3000));
                SCOPED_TRACE("text '" + text + "' [" + std::to_string(from) + ", " +
                             std::to_string(to) + ")" + (high ? " with a high byte" : ""));
                std::fill(expected.begin(), expected.end(), 0);
                const bool expected_high = filter_detail::find_pieces_portable(
                    block, from, to, size, *plan, expected.data());
                for (const FinderCase& f : finders) {
                    if (!can_run(f.form))
                        continue;
                    SCOPED_TRACE(f.name);
                    std::fill(need.begin(), need.end(), 0);
                    ASSERT_EQ(f.finder(block, from, to, size, *plan, need.data()), expected_high);
                    if (!expected_high) {
                        ASSERT_EQ(need, expected);
                    }
                }
            }
        }
    }
    // Every text of more characters than its edits has pieces.
    EXPECT_GT(planned, 60);
    EXPECT_GT(paired, 0);
}

// Where the cells read around the pieces say they do not pay, the filter
// gives them up in the middle of a block and the automaton reads the rest:
// every line the scan reports still gets through, before and after.
TEST(BlockFilter, PiecesGivenUpInABlockLetThroughEveryReportedLine) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::vector<std::uint64_t> bits(piece_bits_words);
    std::vector<std::uint8_t> need((filter_block_max >> filter_mark_shift) + 1);
    std::mt19937 random(20261227);
    const Restore kept(match_kernels);
    match_kernels = match_kernels_of(widest_form());
    for (const std::string text : {"the children of Israel", "heaven and the light of the Children",
                                   "and the light of 1611 and the jazz of the heaven wiz kayak"}) {
        SCOPED_TRACE(text);
        const Pattern pattern = make_pattern(text);
        std::string bytes;
        std::vector<std::pair<int, int>> lines;
        while (bytes.size() < 100000) {
            const std::string line = line_of(random, text);
            lines.emplace_back(static_cast<int>(bytes.size()),
                               static_cast<int>(bytes.size() + line.size() - 1));
            bytes += line;
        }
        const int size = static_cast<int>(bytes.size());
        match_kernels.pieces_always = true;
        filter_detail::plan_pieces(filter->pieces, pattern,
                                   reinterpret_cast<const unsigned char*>(bytes.data()), size,
                                   bits.data(), need.data());
        ASSERT_GT(filter->pieces.count, 0);
        // Looked at again as soon as the first stretch is marked, by the
        // program's choice: lines this full of pieces do not pay.
        match_kernels.pieces_always = false;
        filter->pieces.next_review = 1;
        filter->pieces_age = 0;
        start_filter(*filter);
        int reported = 0;
        for (const auto& [from, to] : lines) {
            if (from == to)
                continue;
            const bool reports =
                match_line(bytes.data() + from, to - from, units.data(), pattern, test_scratch)
                    .position >= 0;
            reported += reports;
            if (reports) {
                ASSERT_TRUE(filter_may_match(*filter, bytes.data(), size, from, to, pattern))
                    << "line '"
                    << bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))
                    << "'";
            }
        }
        EXPECT_EQ(filter->pieces.count, 0);
        EXPECT_GT(reported, 100);
    }
}
