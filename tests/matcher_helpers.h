// What the matcher's own tests share: failure traces and a prepared pattern.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "match/pattern.h"
#include "match/scan/scan.h"

// Shows a text with its high and control bytes as hex, for failure traces.
inline std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The scan's counts, shared by the tests of one program, which run one at a time.
inline ScanScratch test_scratch;

// The pattern of `text` as the entry prepares it.
inline Pattern make_pattern(const std::string& text) {
    Pattern pattern{};
    prepare_pattern(pattern, text.data(), static_cast<int>(text.size()));
    return pattern;
}
