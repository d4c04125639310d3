// The class table itself, for the matcher's own loops and for the tests
// that hold it to its listing.
#pragma once

#include <array>

#include "match/pattern.h"

namespace class_table_detail {

// Bytes of each class, bit 0 first; a list ends at its first 0.
constexpr unsigned char class_bytes[32][10] = {
    {'E', 'e', 0x82, 0x88, 0x89, 0x8A, 0x90},
    {'T', 't'},
    {'I', 'i', 0x8B, 0x8C, 0x8D, 0xA1},
    {'S', 's'},
    {'N', 'n', 0xA4, 0xA5},
    {'R', 'r'},
    {'A', 'a', 0x83, 0x84, 0x85, 0x86, 0x8E, 0x8F, 0xA0},
    {'L', 'l'},
    {'U', 'u', 0x81, 0x96, 0x97, 0x9A, 0xA3},
    {'O', 'o', 0x93, 0x94, 0x95, 0x99, 0xA2},
    {'D', 'd'},
    {'C', 'c', 0x80, 0x87},
    {'P', 'p'},
    {'M', 'm'},
    {'V', 'v'},
    {'G', 'g'},
    {'B', 'b'},
    {'F', 'f'},
    {'Q', 'q'},
    {'X', 'x'},
    {'H', 'h'},
    {'Y', 'y', 0x98},
    {'0'},
    {'1'},
    {'2'},
    {'3'},
    {'4'},
    {'5'},
    {'6'},
    {'7'},
    {'8'},
    {'9'},
};

constexpr std::array<ClassMask, 256> make_class_table() {
    std::array<ClassMask, 256> table{};
    for (int bit = 0; bit < 32; ++bit)
        for (unsigned char c : class_bytes[bit])
            if (c != 0)
                table[c] = ClassMask{1} << bit;
    return table;
}

} // namespace class_table_detail

// Class mask of every byte value; fixed at compile time.
inline constexpr std::array<ClassMask, 256> char_class_table =
    class_table_detail::make_class_table();

// Bytes index the tables as unsigned, whatever the signedness of char.
constexpr unsigned char to_uchar(char c) {
    return static_cast<unsigned char>(c);
}
