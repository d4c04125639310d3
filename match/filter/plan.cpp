// The automaton's plan: which stretches of the search text it looks for,
// and within how many edits each (see prepare_filter in filter.h).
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

// Fills the masks of part `part`: text[first, first + length), whose masks
// are clear. A class or no class is read in the stream's ASCII bytes, a
// letter of its own in its own stream byte.
void plan_part(FilterPlan& p, const char* text, int part, int first, int length) {
    p.filter_first[part] = first;
    p.filter_length[part] = length;
    for (int j = 0; j < length; ++j) {
        const int s = slot(text[first + j]);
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
            const unsigned char folded = filter_detail::class_stream_byte(s) & 0xDF;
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
void clear_plan(FilterPlan& p) {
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
void set_span(FilterPlan& p) {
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
        plan_part(p, p.text, c - 1, first, n);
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
    of_unit[0] = filter_detail::skip_byte; // a combining mark
    for (int unit = 1; unit < 256; ++unit)
        of_unit[unit] = filter_detail::unit_stream_byte(static_cast<unsigned char>(unit));
    for (std::uint32_t code = 0x80; code < units_bmp_size; ++code)
        p.filter_stream_bmp[code] = of_unit[p.units.units_bmp[code]];
    filter_detail::note_plain_letters(p);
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
        plan_part(p, p.text, part, first, length);
        first += length;
    }
    set_span(p);
}

} // namespace filter_detail

namespace filter_detail {

void move_part(FilterPlan& plan, const Pattern& p, int first) {
    plan = p;
    std::memset(plan.filter_masks[0], 0, sizeof plan.filter_masks[0]);
    std::memset(plan.filter_low[0], 0, sizeof plan.filter_low[0]);
    std::memset(plan.filter_high[0], 0, sizeof plan.filter_high[0]);
    plan_part(plan, p.text, 0, first, p.filter_length[0]);
}

int part_places(const Pattern& p) {
    return p.filter_parts == 1 ? p.length - p.filter_length[0] + 1 : 1;
}

void place_part(BlockFilter& f, const Pattern& p, int first) {
    keep_plan_key(f.plan_key, p);
    f.plan_age = 0;
    f.plan_own = part_places(p) > 1 && first != p.filter_first[0];
    if (part_places(p) > 1)
        move_part(f.plan, p, first);
    else
        f.plan = p;
}

void choose_part_place(BlockFilter& f, const unsigned char* block, int size, int done,
                       const Pattern& p) {
    // Its first call in a block decides: later ones find the same pattern
    // and no more bytes, and after a count a fresh plan.
    if (f.plan_placed)
        return;
    f.plan_placed = true;
    // The raw anchors mark by the pattern's plan of their own.
    const int places = p.raw_fits ? 1 : part_places(p);
    if (places == 1 || size - done < place_sample) {
        // The key is compared only where a moved part may be in use: most
        // plans have one place.
        if (f.plan_own && !plan_key_fits(f.plan_key, p))
            f.plan_own = false;
        return;
    }
    const bool fits = plan_key_fits(f.plan_key, p);
    if (!fits)
        f.plan_own = false;
    if (f.plan_age < (fits ? pieces_recount : pieces_wait))
        return;
    // The cells each place marks in the sample: the automaton costs the same
    // at each, so the fewest marks are the fewest lines for the scan.
    const int own = p.filter_first[0];
    int best = own;
    int fewest = -1;
    for (int first = 0; first < places; ++first) {
        move_part(f.plan, p, first);
        std::memset(f.piece_marks, 0, (place_sample >> filter_mark_shift) + 1);
        match_kernels.mark(block + done, 0, 0, place_sample, false, f.plan, f.piece_marks);
        int marked = 0;
        for (int c = 0; c < place_sample >> filter_mark_shift; ++c)
            marked += f.piece_marks[c];
        if (fewest < 0 || marked < fewest || (marked == fewest && first == own))
            best = first, fewest = marked;
    }
    place_part(f, p, best);
}

} // namespace filter_detail

void keep_plan_key(PlanKey& key, const Pattern& p) {
    key.made = true;
    key.exact_length = p.exact_length;
    std::memcpy(key.exact, p.exact, static_cast<size_t>(p.exact_length));
    key.length = p.length;
    key.error_limit = p.error_limit;
    key.filter_parts = p.filter_parts;
    key.filter_errors = p.filter_errors;
    key.filter_lane_bits = p.filter_lane_bits;
    for (int part = 0; part < p.filter_parts; ++part) {
        key.filter_first[part] = p.filter_first[part];
        key.filter_length[part] = p.filter_length[part];
    }
}

bool plan_key_fits(const PlanKey& key, const Pattern& p) {
    if (!key.made || key.exact_length != p.exact_length || key.length != p.length ||
        key.error_limit != p.error_limit || key.filter_parts != p.filter_parts ||
        key.filter_errors != p.filter_errors || key.filter_lane_bits != p.filter_lane_bits)
        return false;
    for (int part = 0; part < p.filter_parts; ++part)
        if (key.filter_first[part] != p.filter_first[part] ||
            key.filter_length[part] != p.filter_length[part])
            return false;
    return std::memcmp(key.exact, p.exact, static_cast<size_t>(p.exact_length)) == 0;
}
