// The block filter's automaton byte by byte, the reference of the striped
// kernels (automaton_body.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "match/filter/filter.h"
#include "match/units/classes_table.h"
#include "match/units/slots.h"
#include "match/units/utf8.h"

// The automaton is the Shift-And search with k errors: bit j of row i is
// set when some stretch ending at the current byte is within i edits of the
// part's first j + 1 characters. A stretch within e edits of the whole text
// holds, for one of its j parts, a stretch within e / j edits of that part,
// so marking where the parts' stretches end never misses a window the scan
// could accept.

namespace filter_detail {

bool mark_portable(const unsigned char* stream, int begin, int from, int to, bool skips,
                   const FilterPlan& p, std::uint8_t* marks) {
    unsigned char any = 0;
    for (int i = begin; i < to; ++i)
        any |= stream[i];
    for (int part = 0; part < p.filter_parts; ++part) {
        const std::uint16_t* masks = p.filter_masks[part];
        const std::uint32_t accept = 1u << (p.filter_length[part] - 1);
        std::uint32_t rows[filter_part_max];
        const int e = p.filter_errors;
        for (int r = 0; r <= e; ++r)
            rows[r] = (1u << r) - 1;
        for (int i = begin; i < to; ++i) {
            const unsigned char c = stream[i];
            if (skips && c == skip_byte)
                continue;
            const std::uint32_t b = masks[c];
            std::uint32_t previous = rows[0];
            rows[0] = ((previous << 1) | 1) & b;
            for (int r = 1; r <= e; ++r) {
                const std::uint32_t old = rows[r];
                rows[r] = (((old << 1) | 1) & b) | previous | ((previous | rows[r - 1]) << 1) | 1;
                previous = old;
            }
            if ((rows[e] & accept) != 0 && i >= from)
                mark_position(marks, i);
        }
    }
    return any >= 0x80;
}

} // namespace filter_detail
