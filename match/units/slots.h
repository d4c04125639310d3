// Slots: a class's bit number; one more slot shared by all bytes without a
// class, which compare equal; and one slot for each unit of a letter of its
// own (see utf8.h), equal only to itself and without a class bit. The
// matcher's quick tests count per slot.
#pragma once

#include <array>
#include <bit>

#include "match/units/classes_table.h"
#include "match/units/utf8.h"

namespace slot_detail {

constexpr std::array<unsigned char, 256> make_slot_table() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(
            is_own_unit(static_cast<unsigned char>(i)) ? own_slot_first + (i - own_unit_first)
            : char_class_table[i] == 0                 ? classless_slot
                                                       : std::countr_zero(char_class_table[i]));
    return table;
}

} // namespace slot_detail

// Slot of every unit.
inline constexpr std::array<unsigned char, 256> slot_table = slot_detail::make_slot_table();

inline int slot(char c) {
    return slot_table[to_uchar(c)];
}
