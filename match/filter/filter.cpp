// The block filter's marks: the reading of a block, and the automaton run
// over it ahead of what is asked.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/units/classes_table.h"
#include "match/units/slots.h"
#include "match/units/utf8.h"

namespace {

// Bytes of the UTF-8 code point starting with s[0, left), or 0 when it is not
// one utf8_units accepts.
int utf8_char(const unsigned char* s, int left) {
    std::uint32_t code;
    return utf8_decode(reinterpret_cast<const char*>(s), left, code);
}

constexpr int mark_shift = filter_mark_shift;

// Marks the occurrences of the exact text that end in [from, to) of the
// block, byte for byte.
void mark_exact(BlockFilter& f, const unsigned char* block, int from, int to, const Pattern& p) {
    const int n = p.exact_length;
    const std::string_view text(p.exact, static_cast<size_t>(n));
    const int first = std::max(0, from - n + 1);
    const std::string_view stretch(reinterpret_cast<const char*>(block) + first,
                                   static_cast<size_t>(to - first));
    for (size_t at = stretch.find(text); at != std::string_view::npos;
         at = stretch.find(text, at + 1))
        filter_detail::mark_position(f.marks, first + static_cast<int>(at) + n - 1);
}

// Whether the block is read as UTF-8: when its first byte of 0x80 or above
// from `from` on starts a character of two bytes or more.
FilterReading choose_reading(const unsigned char* block, int size, int from) {
    const int i = from + ascii_prefix(reinterpret_cast<const char*>(block) + from, size - from);
    if (i == size)
        return FilterReading::plain;
    return utf8_char(block + i, size - i) != 0 ? FilterReading::utf8 : FilterReading::cp437;
}

constexpr int first_step = 4096;

} // namespace

void start_filter(BlockFilter& f) {
    f.marked = 0;
    f.stream_start = 0;
    f.streamed = 0;
    f.reading = FilterReading::plain;
    ++f.pieces_age;
    f.raw.decided = 0;
    ++f.raw.age;
    ++f.plan_age;
    f.plan_placed = false;
}

void filter_mark(BlockFilter& f, const char* text, int size, int from, int to, const Pattern& p) {
    if (to <= f.marked)
        return;
    const auto* block = reinterpret_cast<const unsigned char*>(text);
    if (f.marked < from) {
        // Nothing before `from` is asked for again: the marks start there.
        f.marked = from;
        f.marks[from >> mark_shift] = 0;
    }
    // Where the part lies: chosen, if at all, as a block is first marked (the
    // count waits blocks, and the next call finds it fresh), so that one
    // plan makes all the marks of a block.
    filter_detail::choose_part_place(f, block, size, f.marked, p);
    const FilterPlan& plan = filter_detail::filter_plan(f, p);
    // Marked ahead, a call serves many lines; the stretch doubles, so that a
    // block given up early cost little.
    const int done = f.marked;
    // Around pieces the automaton reads a few bytes in many: a longer first
    // stretch keeps the stretches it reads long enough for its stripes, the
    // longer where it reads only around pairs of pieces.
    const int step = f.pieces.count == 0 ? first_step
                     : f.pieces.pairs    ? 16 * first_step
                                         : 4 * first_step;
    const int ahead = std::min(size, std::max(to, done + std::max(step, done)));
    // A text whose pieces have anchors of few byte forms: only the
    // characters around those are read, whatever the reading of the block.
    if (p.raw_fits) {
        if (const int end = mark_around_raw_anchors(f, block, size, done, ahead, p); end >= 0) {
            f.marked = end;
            return;
        }
    }
    const int clear_from = (done + (1 << mark_shift) - 1) >> mark_shift;
    const int clear_to = (ahead + (1 << mark_shift) - 1) >> mark_shift;
    const int begin =
        std::max(0, done - filter_detail::span_bytes(p, f.reading == FilterReading::utf8));
    if (f.reading == FilterReading::plain) {
        if (clear_to > clear_from)
            std::memset(f.marks + clear_from, 0, static_cast<size_t>(clear_to - clear_from));
        if (!filter_detail::mark_around_pieces(f, block, size, done, ahead, p) &&
            match_kernels.mark(block, begin, done, ahead, false, plan, f.marks)) {
            // The first byte of 0x80 or above says how the rest of the block is
            // read; the stretch is marked again in that reading.
            f.reading = choose_reading(block, size, begin);
            f.stream_start = f.streamed = begin;
        }
    }
    if (f.reading != FilterReading::plain) {
        if (f.streamed < from)
            f.stream_start = f.streamed = from; // the stream starts afresh there
        if (clear_to > clear_from)
            std::memset(f.marks + clear_from, 0, static_cast<size_t>(clear_to - clear_from));
        if (f.streamed < ahead)
            f.streamed = match_kernels.make_stream(f, block, size, f.streamed, ahead, p);
        match_kernels.mark(f.stream, std::max(f.stream_start, begin), done, ahead,
                           f.reading == FilterReading::utf8, plan, f.marks);
    }
    if (p.filter_exact && f.reading == FilterReading::utf8)
        mark_exact(f, block, done, ahead, p);
    f.marked = ahead;
}
