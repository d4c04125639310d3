// A slow, plain model of the matcher for the tests to check against: the
// class listing as a table of bytes, the three-way recursive distance and a
// window scan that recomputes every window from scratch. It shares no code
// with match/, so a fault there cannot hide in both.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace reference {

// The bytes of each class, bit 0 first, in code page 437.
inline constexpr std::string_view class_members[32] = {
    "Ee\x82\x88\x89\x8A\x90",
    "Tt",
    "Ii\x8B\x8C\x8D\xA1",
    "Ss",
    "Nn\xA4\xA5",
    "Rr",
    "Aa\x83\x84\x85\x86\x8E\x8F\xA0",
    "Ll",
    "Uu\x81\x96\x97\x9A\xA3",
    "Oo\x93\x94\x95\x99\xA2",
    "Dd",
    "Cc\x80\x87",
    "Pp",
    "Mm",
    "Vv",
    "Gg",
    "Bb",
    "Ff",
    "Qq",
    "Xx",
    "Hh",
    "Yy\x98",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
};

// The class bit of byte `c`, or 0 for a byte that is listed nowhere.
inline std::uint32_t mask_of(unsigned char c) {
    for (int bit = 0; bit < 32; ++bit)
        if (class_members[bit].find(static_cast<char>(c)) != std::string_view::npos)
            return std::uint32_t{1} << bit;
    return 0;
}

// Bytes that stand for letters of their own, as units of a UTF-8 line do:
// own_letters[c] is the letter c stands for, or 0 for a byte of code page
// 437. Such a letter has no class bit and equals only the same letter. All 0
// unless a test sets them (OwnLetters).
inline std::array<int, 256> own_letters{};
inline int own_letters_set = 0; // times own_letters was set

// What equal characters share: the letter of its own, else the class mask.
inline std::uint64_t key_of(unsigned char c) {
    return own_letters[c] != 0 ? std::uint64_t{1} << 32 | static_cast<unsigned>(own_letters[c])
                               : mask_of(c);
}

// key_of, from a table made again whenever own_letters is set.
inline std::uint64_t cached_key(char c) {
    static std::array<std::uint64_t, 256> keys{};
    static int keys_set = -1;
    if (keys_set != own_letters_set) {
        for (int b = 0; b < 256; ++b)
            keys[static_cast<size_t>(b)] = key_of(static_cast<unsigned char>(b));
        keys_set = own_letters_set;
    }
    return keys[static_cast<unsigned char>(c)];
}

inline bool same_class(char a, char b) {
    return cached_key(a) == cached_key(b);
}

// Sets own_letters for as long as it lives.
struct OwnLetters {
    explicit OwnLetters(const std::array<int, 256>& letters) : saved(own_letters) {
        own_letters = letters;
        ++own_letters_set;
    }
    ~OwnLetters() {
        own_letters = saved;
        ++own_letters_set;
    }
    OwnLetters(const OwnLetters&) = delete;
    OwnLetters& operator=(const OwnLetters&) = delete;
    std::array<int, 256> saved;
};

// The class bits of `text`, each byte's from a table of mask_of made once:
// the scan takes a signature of every window, and the listing's look-up
// would be most of a test's time under the sanitizers.
inline std::uint32_t signature_of(std::string_view text) {
    static const std::array<std::uint32_t, 256> masks = [] {
        std::array<std::uint32_t, 256> table{};
        for (int b = 0; b < 256; ++b)
            table[static_cast<size_t>(b)] = mask_of(static_cast<unsigned char>(b));
        return table;
    }();
    std::uint32_t mask = 0;
    for (char c : text)
        mask |= masks[static_cast<unsigned char>(c)];
    return mask;
}

// The three-way recursion over [text, text_end) and [pattern, pattern_end),
// step by step as the distance is defined; exponential in the bound, so only
// for short texts and small bounds.
inline void distance(const char* text, const char* text_end, const char* pattern,
                     const char* pattern_end, int& cost, int bound) {
    if (bound < cost + 1)
        return;
    while (text != text_end && pattern != pattern_end && same_class(*text, *pattern)) {
        ++text;
        ++pattern;
    }
    if (text == text_end) {
        cost += static_cast<int>(pattern_end - pattern);
        return;
    }
    if (pattern == pattern_end) {
        cost += static_cast<int>(text_end - text);
        return;
    }
    int missing = cost + 1;
    int extra = cost + 1;
    int replaced = cost + 1;
    distance(text, text_end, pattern + 1, pattern_end, missing, bound);
    distance(text + 1, text_end, pattern, pattern_end, extra, bound);
    distance(text + 1, text_end, pattern + 1, pattern_end, replaced, bound);
    cost = std::min({missing, extra, replaced});
}

inline int distance(std::string_view text, std::string_view pattern, int cost, int bound) {
    distance(text.data(), text.data() + text.size(), pattern.data(),
             pattern.data() + pattern.size(), cost, bound);
    return cost;
}

struct Prepared {
    std::uint32_t signature;
    int signature_gate;
    int error_limit;
};

inline Prepared prepare(std::string_view text) {
    const std::uint32_t mask = signature_of(text);
    return {mask, std::popcount(mask) / 4 + 1, static_cast<int>(text.size()) / 6 + 1};
}

// The whole table of edit distances between the starts of `text` and of
// `pattern`, row by row, with no bound: the distance itself, in
// O(size * size), for texts too long for the recursion. The classes are
// looked up once for all bytes.
inline int table_distance(std::string_view text, std::string_view pattern) {
    int row[256];
    std::uint64_t keys[256];
    const size_t m = std::min<size_t>(pattern.size(), 255);
    for (size_t j = 0; j <= m; ++j)
        row[j] = static_cast<int>(j);
    for (size_t j = 0; j < m; ++j)
        keys[j] = cached_key(pattern[j]);
    for (size_t i = 1; i <= text.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        const std::uint64_t t = cached_key(text[i - 1]);
        for (size_t j = 1; j <= m; ++j) {
            const int up = row[j];
            row[j] = std::min({diagonal + (t == keys[j - 1] ? 0 : 1), up + 1, row[j - 1] + 1});
            diagonal = up;
        }
    }
    return row[m];
}

// The offset of the accepted window of `line` for the search text `text`, or
// -1: the gates tighten along the line, so ties go to the later window.
// `exact` takes each window's distance from the whole table instead of the
// bounded recursion: a distance within the error limit is the same either
// way, and any other is turned down either way.
inline int scan(std::string_view line, std::string_view text, bool exact = false) {
    const Prepared prepared = prepare(text);
    int signature_gate = prepared.signature_gate;
    int distance_gate = prepared.error_limit;
    int found = -1;
    for (size_t n = 0; n < line.size(); ++n) {
        if (line[n] == ' ')
            continue;
        const std::string_view window = line.substr(n, text.size());
        const int c = std::popcount(signature_of(window) ^ prepared.signature);
        if (c > signature_gate)
            continue;
        signature_gate = c;
        const int d = exact ? table_distance(window, text)
                            : distance(window, text, 0, prepared.error_limit + 1);
        if (d > distance_gate)
            continue;
        distance_gate = d;
        found = static_cast<int>(n);
    }
    return found;
}

} // namespace reference
