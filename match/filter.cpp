#include "match/filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "match/classes_table.h"
#include "match/slots.h"
#include "match/utf8.h"

// The automaton is the Shift-And search with k errors: bit j of row i is
// set when some stretch ending at the current byte is within i edits of the
// part's first j + 1 characters. A stretch within e edits of the whole text
// holds, for one of its j parts, a stretch within e / j edits of that part,
// so marking where the parts' stretches end never misses a window the scan
// could accept.

namespace {

// The byte that stands for each class in a stream: its capital letter or
// its digit.
constexpr std::array<unsigned char, classless_slot + 1> make_class_bytes() {
    std::array<unsigned char, classless_slot + 1> bytes{};
    for (int s = 0; s < classless_slot; ++s)
        bytes[s] = class_table_detail::class_bytes[s][0];
    bytes[classless_slot] = filter_detail::stream_classless;
    return bytes;
}

constexpr std::array<unsigned char, classless_slot + 1> class_bytes = make_class_bytes();

// The class's slot of a code page 437 byte, or classless_slot.
constexpr int cp437_slot(int b) {
    return char_class_table[b] == 0 ? classless_slot : std::countr_zero(char_class_table[b]);
}

// Code page 437 byte -> stream byte: a byte of 0x80 and above becomes its
// class's capital, or stream_classless, so that the stream is ASCII; the
// rest stay.
constexpr std::array<unsigned char, 256> make_cp437_stream() {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<unsigned char>(b);
    for (int b = 0x80; b < 256; ++b)
        table[b] = class_bytes[cp437_slot(b)];
    return table;
}

constexpr std::array<unsigned char, 256> cp437_stream = make_cp437_stream();

using filter_detail::skip_byte;

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The stream byte of the code point `code` of two bytes or more, skip_byte
// for a combining mark.
unsigned char code_stream_byte(std::uint32_t code, const Pattern& p) {
    if (code < units_bmp_size)
        return p.filter_stream_bmp[code];
    const unsigned char unit = utf8_unit(code, p.units);
    return unit == 0 ? skip_byte : filter_detail::unit_stream_byte(unit);
}

// Bytes of the UTF-8 code point starting with s[0, left), or 0 when it is not
// one utf8_units accepts.
int utf8_char(const unsigned char* s, int left) {
    std::uint32_t code;
    return utf8_decode(reinterpret_cast<const char*>(s), left, code);
}

constexpr int mark_shift = filter_mark_shift;

void mark_position(std::uint8_t* marks, int position) {
    marks[position >> mark_shift] = 1;
}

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
        mark_position(f.marks, first + static_cast<int>(at) + n - 1);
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

// Fills the masks of part `part`: text[first, first + length). A class or
// no class is read in the stream's ASCII bytes, a letter of its own in its
// own stream byte.
void plan_part(Pattern& p, int part, int first, int length) {
    p.filter_first[part] = first;
    p.filter_length[part] = length;
    for (int j = 0; j < length; ++j) {
        const int s = slot(p.text[first + j]);
        const auto bit = static_cast<std::uint16_t>(1u << j);
        if (s >= own_slot_first) {
            const unsigned char b = filter_detail::own_stream_byte(s - own_slot_first);
            p.filter_masks[part][b] |= bit;
            p.filter_low[part][b & 15] |= bit;
            p.filter_high[part][(b & 0xDF) >> 4] |= bit;
            continue;
        }
        for (int b = 0; b < 0x80; ++b)
            if (slot_table[b] == s)
                p.filter_masks[part][b] |= bit;
        if (s == classless_slot) {
            for (int n = 0; n < 16; ++n) {
                p.filter_low[part][n] |= bit;
                p.filter_high[part][n] |= bit;
            }
        } else {
            const unsigned char folded = class_bytes[s] & 0xDF;
            p.filter_low[part][folded & 15] |= bit;
            p.filter_high[part][folded >> 4] |= bit;
        }
    }
}

// Texts up to this long are searched through one stretch of at most 8
// characters, within all the text's edits, in lanes of 8 bits: twice the
// lanes of 16 bits, for a filter little weaker while the edits stay 2.
constexpr int narrow_length_max = 11;

// How strongly a plan of `parts` stretches of `length` characters, each
// within `errors` edits, turns stretches of ordinary text down: the digits,
// in base 8 (about the letters of text that a class tells apart), of the
// odds against a stretch of text being near one of them, as if each of its
// characters were one of 8 at random.
double plan_strength(int parts, int length, int errors) {
    double ways = parts; // stretches near a part: parts x (length choose errors)
    for (int i = 0; i < errors; ++i)
        ways = ways * (length - i) / (i + 1);
    return (length - errors) - std::log(ways) / std::log(8.0);
}

// How much stronger a plan of fewer parts must be to be taken: a model this
// rough settles only clear cases.
constexpr double plan_margin = 1.0;

// What the automaton does for each character it reads: a few operations
// for each part, and more for each row of edits.
constexpr int plan_cost(int parts, int errors) {
    return parts * (errors + 2);
}

// Forgets the automaton's plan: no part.
void clear_plan(Pattern& p) {
    p.filter_parts = 0;
    p.filter_errors = 0;
    p.filter_lane_bits = 16;
    p.filter_span = 0;
    std::memset(p.filter_first, 0, sizeof p.filter_first);
    std::memset(p.filter_length, 0, sizeof p.filter_length);
    std::memset(p.filter_masks, 0, sizeof p.filter_masks);
    std::memset(p.filter_low, 0, sizeof p.filter_low);
    std::memset(p.filter_high, 0, sizeof p.filter_high);
}

// A stretch covers at most a part's length and its edits in characters.
void set_span(Pattern& p) {
    int longest = 0;
    for (int part = 0; part < p.filter_parts; ++part)
        longest = std::max(longest, p.filter_length[part]);
    p.filter_span = longest + p.filter_errors;
}

// Replaces the plan with `parts` stretches of n characters of the text that
// do not overlap, each within error_limit / parts edits: those with the
// fewest characters without a class between them, which match any such
// character, the earliest of such. In lanes of 16 bits; needs
// parts * n <= length and n <= 16.
void plan_stretches(Pattern& p, int parts, int n) {
    // fewest[c][i]: the least such characters in c stretches within
    // text[0, i); from[c][i]: where the last of them starts, or -1.
    int fewest[filter_parts_max + 1][pattern_text_max + 1];
    int from[filter_parts_max + 1][pattern_text_max + 1];
    int classless[pattern_text_max + 1] = {}; // before position i
    for (int i = 0; i < p.length; ++i)
        classless[i + 1] = classless[i] + (slot(p.text[i]) == classless_slot);
    for (int i = 0; i <= p.length; ++i)
        fewest[0][i] = 0, from[0][i] = -1;
    for (int c = 1; c <= parts; ++c)
        for (int i = 0; i <= p.length; ++i) {
            fewest[c][i] = pattern_text_max + 1;
            from[c][i] = -1;
            if (i > 0 && fewest[c][i - 1] <= pattern_text_max)
                fewest[c][i] = fewest[c][i - 1], from[c][i] = from[c][i - 1];
            if (i >= n && fewest[c - 1][i - n] <= pattern_text_max) {
                const int with = fewest[c - 1][i - n] + classless[i] - classless[i - n];
                if (with < fewest[c][i])
                    fewest[c][i] = with, from[c][i] = i - n;
            }
        }
    const int errors = p.error_limit / parts;
    clear_plan(p);
    p.filter_parts = parts;
    p.filter_errors = errors;
    for (int c = parts, i = p.length; c > 0; --c) {
        const int first = from[c][i];
        plan_part(p, c - 1, first, n);
        i = first;
    }
    set_span(p);
}

} // namespace

void prepare_filter(Pattern& p) {
    bool high = false;
    for (int i = 0; i < p.exact_length; ++i)
        high |= static_cast<unsigned char>(p.exact[i]) >= 0x80;
    // A UTF-8 text has fewer characters than bytes once it is read as units.
    p.filter_exact = high && p.length == p.exact_length;
    unsigned char of_unit[256];
    of_unit[0] = skip_byte; // a combining mark
    for (int unit = 1; unit < 256; ++unit)
        of_unit[unit] = filter_detail::unit_stream_byte(static_cast<unsigned char>(unit));
    for (std::uint32_t code = 0x80; code < units_bmp_size; ++code)
        p.filter_stream_bmp[code] = of_unit[p.units.units_bmp[code]];
    if (p.length > narrow_length_max) {
        // Parts that cover the text, each within its share of the edits;
        // or fewer parts of 16 characters, each within a larger share, where
        // those turn down more stretches for no more work.
        filter_detail::plan_in_parts(p);
        if (p.filter_parts == 0)
            return;
        const int covering = p.filter_parts;
        int best = covering;
        double strongest = plan_strength(covering, p.length / covering, p.filter_errors);
        for (int parts = 1; parts < covering; ++parts) {
            const int errors = p.error_limit / parts;
            if (errors > filter_detail::vector_errors_max ||
                plan_cost(parts, errors) > plan_cost(covering, p.filter_errors))
                continue;
            const double strength = plan_strength(parts, filter_part_max, errors);
            if (strength > strongest + plan_margin)
                best = parts, strongest = strength;
        }
        if (best != covering)
            plan_stretches(p, best, filter_part_max);
        return;
    }
    clear_plan(p);
    if (p.length == 0)
        return;
    // One stretch, within all the text's edits.
    const int length = std::min(p.length, 8);
    if (p.error_limit >= length)
        return; // every stretch of error_limit characters is near the part
    plan_stretches(p, 1, length);
    p.filter_lane_bits = 8;
}

namespace filter_detail {

void plan_in_parts(Pattern& p) {
    clear_plan(p);
    if (p.length == 0)
        return;
    const int parts = (p.length + filter_part_max - 1) / filter_part_max;
    const int errors = p.error_limit / parts;
    const int shortest = p.length / parts;
    if (errors >= shortest)
        return;
    p.filter_parts = parts;
    p.filter_errors = errors;
    int first = 0;
    for (int part = 0; part < parts; ++part) {
        const int length = p.length / parts + (part < p.length % parts ? 1 : 0);
        plan_part(p, part, first, length);
        first += length;
    }
    set_span(p);
}

unsigned char unit_stream_byte(unsigned char unit) {
    if (unit < 0x80)
        return unit;
    if (unit == other_letter_unit)
        return own_stream_byte(-1);
    if (is_own_unit(unit))
        return own_stream_byte(unit - own_unit_first);
    return cp437_stream[unit];
}

int make_stream_portable(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                         const Pattern& p) {
    unsigned char* out = f.stream;
    int i = from;
    if (f.reading == FilterReading::cp437) {
        for (; i < need; ++i) {
            const unsigned char c = block[i];
            out[i] = cp437_stream[c];
            // Only C2 to F4 start a character utf8_decode accepts, as the
            // vector makers take them.
            if (c >= 0xC2 && c <= 0xF4 && i + 1 < size && is_continuation(block[i + 1]))
                mark_position(f.marks, i);
        }
        return i;
    }
    while (i < need) {
        const unsigned char c = block[i];
        if (c < 0x80) {
            out[i++] = c;
            continue;
        }
        std::uint32_t code;
        const int n = utf8_decode(reinterpret_cast<const char*>(block) + i, size - i, code);
        if (n == 0) {
            out[i] = filter_detail::stream_classless;
            mark_position(f.marks, i);
            ++i;
            continue;
        }
        unsigned char unit = code_stream_byte(code, p);
        if (unit == skip_byte) {
            // A mark with nothing before it in its line is a character
            // without a class; any other belongs to the character before it.
            if (i == f.stream_start || block[i - 1] == '\n') {
                unit = filter_detail::stream_classless;
            } else {
                int base = i - 1;
                while (base > 0 && base > i - utf8_char_max && is_continuation(block[base]))
                    --base;
                std::uint32_t before = block[base];
                if (before >= 0x80)
                    utf8_decode(reinterpret_cast<const char*>(block) + base, i - base, before);
                if (i - base + n > utf8_char_max || is_combining_mark(before))
                    mark_position(f.marks, i);
            }
        }
        for (int k = 0; k < n - 1; ++k)
            out[i + k] = skip_byte;
        out[i + n - 1] = unit;
        i += n;
    }
    return i;
}

unsigned char cp437_stream_byte(unsigned char c) {
    return cp437_stream[c];
}

bool mark_portable(const unsigned char* stream, int begin, int from, int to, bool skips,
                   const Pattern& p, std::uint8_t* marks) {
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

bool can_run(KernelForm form) {
    switch (form) {
    case KernelForm::portable:
        return true;
    case KernelForm::v128:
#if TOLVAR_WITH_128 && (defined(__x86_64__) || defined(__i386__))
        __builtin_cpu_init(); // may run before the run-time library's own constructors
        return __builtin_cpu_supports("ssse3");
#elif TOLVAR_WITH_128 && defined(__aarch64__)
        return true; // every arm64 processor has NEON
#else
        return false;
#endif
    case KernelForm::avx2:
#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

KernelForm widest_form() {
    if (can_run(KernelForm::avx2))
        return KernelForm::avx2;
    return can_run(KernelForm::v128) ? KernelForm::v128 : KernelForm::portable;
}

namespace {

Kernel kernel_of(KernelForm form) {
    switch (form) {
    case KernelForm::avx2:
        return mark_avx2;
    case KernelForm::v128:
        return mark_128;
    case KernelForm::portable:
        break;
    }
    return mark_portable;
}

StreamMaker stream_maker_of(KernelForm form) {
    switch (form) {
    case KernelForm::avx2:
        return make_stream_avx2;
    case KernelForm::v128:
        return make_stream_128;
    case KernelForm::portable:
        break;
    }
    return make_stream_portable;
}

} // namespace

// Chosen as the program starts, before any thread can read them.
Kernel kernel = kernel_of(widest_form());
StreamMaker stream_maker = stream_maker_of(widest_form());

} // namespace filter_detail

void start_filter(BlockFilter& f) {
    f.marked = 0;
    f.stream_start = 0;
    f.streamed = 0;
    f.reading = FilterReading::plain;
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
    // Marked ahead, a call serves many lines; the stretch doubles, so that a
    // block given up early cost little.
    const int done = f.marked;
    const int ahead = std::min(size, std::max(to, done + std::max(first_step, done)));
    const int clear_from = (done + (1 << mark_shift) - 1) >> mark_shift;
    const int clear_to = (ahead + (1 << mark_shift) - 1) >> mark_shift;
    const int begin =
        std::max(0, done - filter_detail::span_bytes(p, f.reading == FilterReading::utf8));
    if (f.reading == FilterReading::plain) {
        if (clear_to > clear_from)
            std::memset(f.marks + clear_from, 0, static_cast<size_t>(clear_to - clear_from));
        if (filter_detail::kernel(block, begin, done, ahead, false, p, f.marks)) {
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
            f.streamed = filter_detail::stream_maker(f, block, size, f.streamed, ahead, p);
        filter_detail::kernel(f.stream, std::max(f.stream_start, begin), done, ahead,
                              f.reading == FilterReading::utf8, p, f.marks);
    }
    if (p.filter_exact && f.reading == FilterReading::utf8)
        mark_exact(f, block, done, ahead, p);
    f.marked = ahead;
}
