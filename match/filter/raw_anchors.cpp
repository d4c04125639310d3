// The raw anchors' work on a block (raw_anchors.h): the characters around a
// form found, read from the bytes as they are, tried as the scan's quick
// test of a line tries them; and the byte-by-byte finder.
#include <algorithm>
#include <cstring>

#include "match/filter/filter.h"
#include "match/filter/raw_walk.h"
#include "match/kernels.h"
#include "match/scan/quick_tests.h"

namespace {

using namespace filter_detail;

constexpr int cell_shift = filter_mark_shift;
constexpr int cell = 1 << cell_shift;

} // namespace

namespace filter_detail {

bool raw_piece_at(const unsigned char* block, int size, int q, int piece, const RawPlan& plan,
                  const Pattern& p, int& start, int& end) {
    const int a = plan.first[piece];
    const int b = a + plan.length_of[piece];
    const int j = plan.anchor[piece];
    RawChar c{};
    if (!next_char(block, size, q, p, c))
        return false;
    start = q;
    end = c.end;
    for (int t = j - 1; t >= a; --t) {
        if (!previous_char(block, start, p, c) || slot_table[c.unit] != slot(p.text[t]))
            return false;
        start = c.start;
    }
    for (int t = j + 1; t < b; ++t) {
        if (!next_char(block, size, end, p, c) || slot_table[c.unit] != slot(p.text[t]))
            return false;
        end = c.end;
    }
    return true;
}

namespace {

// Whether a[0, n) holds the bytes of b[0, n): most texts the raw anchors
// serve are of 8 to 16 bytes, compared as two words that may overlap.
bool same_bytes(const unsigned char* a, const char* b, int n) {
    if (n < 8 || n > 16)
        return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(&x[0], a, 8);
    std::memcpy(&y[0], b, 8);
    std::memcpy(&x[1], a + n - 8, 8);
    std::memcpy(&y[1], b + n - 8, 8);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Marks the cells of block[start, end) from raw.done on, for a form at q in
// [start, end), and notes where the line of q ends.
void mark_found(RawFilter& raw, const unsigned char* block, int size, int q, int start, int end,
                std::uint8_t* marks) {
    const void* feed = std::memchr(block + q, '\n', static_cast<size_t>(size - q));
    raw.line_end =
        feed == nullptr ? size : static_cast<int>(static_cast<const unsigned char*>(feed) - block);
    const int from = std::max(start, raw.done);
    if (from < end) {
        const int cells = ((end - 1) >> cell_shift) - (from >> cell_shift) + 1;
        std::memset(marks + (from >> cell_shift), 1, static_cast<size_t>(cells));
    }
}

} // namespace

void raw_hit(RawFilter& raw, const unsigned char* block, int size, int q, int form,
             const Pattern& p, std::uint8_t* marks) {
    if (q < raw.line_end)
        return; // its line is let through already
    const RawPlan& plan = raw.plan;
    // Most lines that hold a form of a text of letters of their own hold
    // the text itself, whose test is a comparison.
    if (const int at = q - plan.exact_at[form]; plan.exact_at[form] >= 0 && at >= 0 &&
                                                at + p.exact_length <= size &&
                                                same_bytes(block + at, p.exact, p.exact_length)) {
        mark_found(raw, block, size, q, at, at + p.exact_length, marks);
        return;
    }
    // The anchor's own unit is the text's; its form may have marks after it.
    int end = q + plan.form_length[form];
    for (int m = 0; end < size && block[end] >= 0x80 && raw_mark_at(block, size, end, p, m);)
        end += m;
    if (!raw_next_may_fit(plan, block, size, end, form))
        return;
    const int piece = plan.piece_of[form];
    const int a = plan.first[piece];
    const int b = a + plan.length_of[piece];
    const int j = plan.anchor[piece];
    const int k = p.error_limit;
    // The units of the characters before the anchor's, nearest first, and
    // of it and those after it: the piece's, class for class, then those of
    // every window that holds the piece (the text before it and the edits
    // on each side), cut at the line's ends and at bytes that are no UTF-8
    // (a line that holds them is never read as UTF-8).
    char units[2 * (raw_text_max + raw_pieces_max)];
    constexpr int middle = raw_text_max + raw_pieces_max;
    int start = q;
    int first = middle;
    int last = middle;
    units[last++] = p.text[j];
    RawChar c{};
    for (int t = j - 1; t >= a; --t) {
        if (!previous_char(block, start, p, c) || slot_table[c.unit] != slot(p.text[t]))
            return;
        units[--first] = static_cast<char>(c.unit);
        start = c.start;
    }
    for (int t = j + 1; t < b; ++t) {
        if (!next_char(block, size, end, p, c) || slot_table[c.unit] != slot(p.text[t]))
            return;
        units[last++] = static_cast<char>(c.unit);
        end = c.end;
    }
    int before = a + k;
    for (; before > 0 && previous_char(block, start, p, c); --before) {
        units[--first] = static_cast<char>(c.unit);
        start = c.start;
    }
    int after = p.length - b + k;
    for (; after > 0 && next_char(block, size, end, p, c); --after) {
        units[last++] = static_cast<char>(c.unit);
        end = c.end;
    }
    // A stretch within k edits of the text holds at least length - k of
    // its characters, class for class: where the characters read hold
    // fewer of the text's classes (いる among kana of no class of ファイル),
    // none is near it.
    int of_text = 0;
    for (int u = first; u < last; ++u)
        of_text += p.near_masks[slot(units[u])] != 0 ? 1 : 0;
    if (of_text < p.length - k)
        return;
    // Every window the scan accepts there is a stretch within the edits of
    // the whole text: the marks go where one is.
    if (!scan_detail::any_stretch_near(units + first, last - first, p))
        return;
    mark_found(raw, block, size, q, start, end, marks);
}

void find_raw_portable(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                       const Pattern& p, std::uint8_t* marks) {
    const RawPlan& plan = raw.plan;
    for (int q = from; q + plan.looked_from < to; ++q) {
        const unsigned char b = block[q + plan.looked_from];
        if (b < 0x80)
            continue;
        unsigned forms = plan.low[0][0][b & 15] & plan.high[0][0][b >> 4];
        forms |= static_cast<unsigned>(plan.low[1][0][b & 15] & plan.high[1][0][b >> 4]) << 8;
        for (; forms != 0; forms &= forms - 1) {
            const int f = __builtin_ctz(forms);
            if (f < plan.forms && q >= raw.line_end && raw_form_at(plan, block, q, to, f) &&
                raw_may_hit(plan, block, size, q, f, p))
                raw_hit(raw, block, size, q, f, p, marks);
        }
    }
}

} // namespace filter_detail

int mark_around_raw_anchors(BlockFilter& f, const unsigned char* block, int size, int done,
                            int ahead, const Pattern& p) {
    RawFilter& raw = f.raw;
    if (raw.decided == 0) {
        const bool fits = plan_key_fits(raw.plan.key, p);
        const bool always = match_kernels.pieces_always;
        if ((!fits || raw.age >= pieces_recount) && (size - done >= piece_sample || always)) {
            plan_raw_anchors(raw.plan, p, block + done, size - done);
            raw.age = 0;
        }
        raw.decided = plan_key_fits(raw.plan.key, p) && raw.plan.count > 0 ? 2 : 1;
    }
    if (raw.decided != 2)
        return -1;
    // On to the end of the line, so that the next call starts at a line.
    if (ahead < size && block[ahead - 1] != '\n') {
        const void* feed = std::memchr(block + ahead, '\n', static_cast<size_t>(size - ahead));
        ahead = feed == nullptr
                    ? size
                    : static_cast<int>(static_cast<const unsigned char*>(feed) - block) + 1;
    }
    const int clear_from = (done + cell - 1) >> cell_shift;
    const int clear_to = (ahead + cell - 1) >> cell_shift;
    if (clear_to > clear_from)
        std::memset(f.marks + clear_from, 0, static_cast<size_t>(clear_to - clear_from));
    raw.done = done;
    raw.line_end = -1;
    match_kernels.find_raw(raw, block, done, ahead, size, p, f.marks);
    return ahead;
}
