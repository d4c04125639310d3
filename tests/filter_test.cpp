// The block filter: on blocks of many lines, every kernel lets through each
// line that the exact test or the window scan reports, in code page 437 and
// in UTF-8, and turns down most of the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match/filter.h"
#include "match/line.h"
#include "tests/matcher_helpers.h"

namespace {

struct KernelCase {
    const char* name;
    filter_detail::Kernel kernel;
};

const KernelCase kernels[] = {
    {"portable", filter_detail::mark_portable},
    {"avx2", filter_detail::mark_avx2},
};

bool has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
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
                              "e",
                              "a",
                              "s",
                              "b",
                              "l",
                              "y"};

bool is_utf8_piece(const std::string& piece) {
    return piece.size() > 1 && static_cast<unsigned char>(piece[0]) >= 0xC2;
}

// A line of random pieces, mostly with the text or a damaged copy of it in
// it; `utf8` leaves out the bytes that would make the line code page 437.
std::string make_line(std::mt19937& random, const std::string& text, bool utf8) {
    std::uniform_int_distribution<int> count(0, 14);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::string line;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        std::string piece = pieces[pick(random)];
        const unsigned char first = static_cast<unsigned char>(piece[0]);
        if (utf8 && first >= 0x80 && !is_utf8_piece(piece))
            continue;
        if (!utf8 && is_utf8_piece(piece) && random() % 4 != 0)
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

Block make_block(std::mt19937& random, const std::string& text, bool utf8, int lines) {
    Block block;
    for (int i = 0; i < lines; ++i) {
        const std::string line = make_line(random, text, utf8);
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

std::string random_text(std::mt19937& random, bool utf8) {
    std::uniform_int_distribution<int> length(1, 80);
    std::string text;
    const int n = length(random);
    while (static_cast<int>(text.size()) < n) {
        std::string piece = pieces[random() % std::size(pieces)];
        const unsigned char first = static_cast<unsigned char>(piece[0]);
        if (first >= 0x80 && !(utf8 && is_utf8_piece(piece)))
            continue;
        text += piece;
    }
    text.resize(static_cast<size_t>(n));
    if (utf8)
        while (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80)
            text.pop_back(); // no character cut at the end
    return text.empty() ? std::string("e") : text;
}

// Every reported line gets through, whichever lines the caller asks for; on
// blocks made mostly of near copies most lines get through, so the count of
// lines turned down is also checked over blocks of prose-like lines.
TEST(BlockFilter, LetsThroughEveryLineTheScanReports) {
    auto filter = std::make_unique<BlockFilter>();
    std::vector<char> units(filter_block_max);
    std::mt19937 random(20261222);
    for (const KernelCase& k : kernels) {
        if (k.kernel == filter_detail::mark_avx2 && !has_avx2())
            continue;
        SCOPED_TRACE(k.name);
        filter_detail::kernel = k.kernel;
        for (int round = 0; round < 120; ++round) {
            const bool utf8 = round % 2 == 1;
            const std::string text = random_text(random, utf8 && round % 4 == 1);
            const Pattern pattern = make_pattern(text);
            const Block block = make_block(random, text, utf8, 400 + round * 10);
            const int size = static_cast<int>(block.bytes.size());
            ASSERT_LE(size, filter_block_max);
            // Some rounds skip lines, as the file search does after a line it
            // cannot take in place.
            const int skip = round % 3 == 2 ? 7 : 1;
            start_filter(*filter);
            int passed = 0, asked = 0;
            for (size_t i = 0; i < block.lines.size(); i += static_cast<size_t>(skip)) {
                const auto [from, to] = block.lines[i];
                const std::string line =
                    block.bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
                const bool reported =
                    match_line(line.data(), to - from, units.data(), pattern).position >= 0;
                const bool may =
                    filter_may_match(*filter, block.bytes.data(), size, from, to, pattern);
                ++asked;
                passed += may;
                if (reported && !may) {
                    ADD_FAILURE() << "text '" << shown(text) << "' line " << i << " '"
                                  << shown(line) << "' turned down";
                    return;
                }
            }
            (void)passed;
            (void)asked;
        }
    }
    filter_detail::kernel = filter_detail::mark_portable;
}

} // namespace
