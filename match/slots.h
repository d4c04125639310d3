// Slots: a class's bit number, or one more slot shared by all bytes without
// a class, which compare equal. The matcher's quick tests count per slot.
#pragma once

#include <array>
#include <bit>

#include "match/classes_table.h"

constexpr int classless_slot = 32;
constexpr int slot_count = 33;

namespace slot_detail {

constexpr std::array<unsigned char, 256> make_slot_table() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(
            char_class_table[i] == 0 ? classless_slot : std::countr_zero(char_class_table[i]));
    return table;
}

} // namespace slot_detail

// Slot of every byte value.
inline constexpr std::array<unsigned char, 256> slot_table = slot_detail::make_slot_table();

inline int slot(char c) {
    return slot_table[to_uchar(c)];
}
