// The index of the character that holds a byte of a UTF-8 line, from one
// pass over the line that also checks it.
#include <algorithm>
#include <cstring>

#include "match/units/utf8.h"
#include "match/units/utf8_quiet.h"

using namespace utf8_detail;

int utf8_detail::index_on(const char* text, int length, int offset, int i, int before, int index) {
    if (i == 0)
        return is_utf8_text(text, length) ? utf8_index(text, offset) : -1;
    int j = i - 1;
    while (is_continuation(static_cast<unsigned char>(text[j])))
        --j;
    // The bytes from j on hold one that is not ASCII: the lead at j, whose
    // continuations did not all follow, or one in the bytes that failed.
    if (!is_utf8_text(text + j, length - j))
        return -1;
    return offset < i ? index : before - 1 + utf8_index(text + j, offset - j);
}

int utf8_text_index(const char* text, int length, int offset) {
#if defined(__SSE2__)
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // The 16 bytes that hold the offset are read for marks: where its code
    // point is of a script with marks, as Thai or Devanagari, they fail.
    if (lead_of_marked_script(s[offset]))
        return index_on(text, length, offset, 0, 0, 0);
    // The ASCII before the first other byte is a character a byte; a line
    // of ASCII alone is not a UTF-8 line.
    const int ascii = ascii_prefix(text, length);
    if (ascii == length)
        return -1;
    const Lanes16 lanes;
    unsigned carry = 0;
    unsigned wide = 0;
    int before = ascii; // character starts before the 16 bytes at i
    int index = offset;
    // The last bytes are read from a copy with zeros after them, which are
    // ASCII: a code point cut at the end leaves claimed bytes unmet.
    unsigned char tail[32];
    for (int i = ascii; i < length; i += 16) {
        const unsigned char* at = s + i;
        if (i + 18 > length) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, s + i, static_cast<size_t>(length - i));
            at = tail;
        }
        unsigned starts;
        unsigned leads;
        // Up to the offset the characters are counted, which needs their
        // marks; after it only the bytes' form matters.
        const bool counted = i <= offset;
        if (!(counted ? lanes16::quiet_valid_block<true>(lanes, at, carry, starts, leads)
                      : lanes16::quiet_valid_block<false>(lanes, at, carry, starts, leads)))
            return index_on(text, length, offset, i, before, index);
        wide |= leads;
        if (counted) {
            if (offset < i + 16)
                index = before + bits_of(starts & ((2u << (offset - i)) - 1)) - 1;
            else
                before += bits_of(starts);
        }
    }
    return wide != 0 && carry == 0 ? index : -1;
#else
    return is_utf8_text(text, length) ? utf8_index(text, offset) : -1;
#endif
}
