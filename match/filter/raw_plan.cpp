// The raw anchors' preparation (raw_anchors.h): the byte forms of each
// character of the text, from the units table; and the plan of pieces,
// from counting the forms and the pieces in a sample.
#include <algorithm>
#include <climits>
#include <cstring>

#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/units/utf8_steps.h"

namespace {

using namespace filter_detail;

// The UTF-8 bytes of `code` (at least 0x80) into out; returns their count.
int encode(std::uint32_t code, unsigned char* out) {
    if (code < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | code >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | code >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | code >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 4;
}

constexpr int table_blocks = sizeof units_blocks / sizeof units_blocks[0];
constexpr int block_size = 1 << units_block_bits;

// The folded code point less the block's first, of a letter of its own at
// place j of a block whose entry is e.
constexpr int folded_offset(int j, std::uint32_t e) {
    return j + static_cast<int>(static_cast<std::int64_t>(e) - units_own_bias);
}

// The forms of the letter of its own folded as `folded`, into forms; false
// when there are more than raw_forms_max. lo and hi bound the offsets of
// each table block's letters of their own (folded_offset).
bool forms_of(std::uint32_t folded, const int* lo, const int* hi, RawForms& forms) {
    forms.count = 0;
    constexpr int index_size = sizeof units_index / sizeof units_index[0];
    for (int b = 1; b < index_size; ++b) {
        const int first = b * block_size;
        const int table = units_index[b];
        const auto want = static_cast<std::int64_t>(folded) - first;
        if (want < lo[table] || want > hi[table])
            continue;
        for (int j = 0; j < block_size; ++j) {
            const std::uint32_t e = units_blocks[table][j];
            const auto code = static_cast<std::uint32_t>(first + j);
            if (e <= units_mark || folded_offset(j, e) != want ||
                (code >= 0xD800 && code <= 0xDFFF))
                continue;
            if (forms.count == raw_forms_max)
                return false;
            forms.length[forms.count] =
                static_cast<unsigned char>(encode(code, forms.bytes[forms.count]));
            ++forms.count;
        }
    }
    return true;
}

// Fills the finder's tables of `plan` from its forms.
void make_tables(RawPlan& plan) {
    std::memset(plan.low, 0, sizeof plan.low);
    std::memset(plan.high, 0, sizeof plan.high);
    plan.looked_from = 1;
    for (int f = 0; f < plan.forms; ++f)
        plan.looked_from = plan.form_length[f] < 3 ? 0 : plan.looked_from;
    for (int f = 0; f < plan.forms; ++f) {
        const auto bit = static_cast<unsigned char>(1u << (f % 8));
        for (int k = 0; k < raw_looked_bytes; ++k) {
            if (plan.looked_from + k >= plan.form_length[f]) {
                for (int n = 0; n < 16; ++n)
                    plan.low[f / 8][k][n] |= bit, plan.high[f / 8][k][n] |= bit;
                continue;
            }
            const unsigned char b = plan.form_bytes[f][plan.looked_from + k];
            plan.low[f / 8][k][b & 15] |= bit;
            plan.high[f / 8][k][b >> 4] |= bit;
        }
    }
}

// The bytes[0, length) of a form, of at most utf8_char_max, as a word read
// from memory and the mask of those bytes.
void form_as_word(const unsigned char* bytes, int length, std::uint32_t& word,
                  std::uint32_t& mask) {
    unsigned char w[sizeof(std::uint32_t)] = {};
    unsigned char m[sizeof(std::uint32_t)] = {};
    static_assert(utf8_char_max <= sizeof(std::uint32_t));
    std::memcpy(w, bytes, static_cast<size_t>(length));
    std::memset(m, 0xFF, static_cast<size_t>(length));
    std::memcpy(&word, w, sizeof word);
    std::memcpy(&mask, m, sizeof mask);
}

// The forms of the character after the anchor of `piece` into plan, where
// that character is in the piece and has forms.
void set_next_forms(RawPlan& plan, const Pattern& p, int piece) {
    const int next = plan.anchor[piece] + 1;
    plan.next_forms[piece] = 0;
    if (next >= plan.first[piece] + plan.length_of[piece])
        return;
    const RawForms& forms = p.raw_forms[next];
    for (int f = 0; f < forms.count; ++f)
        form_as_word(forms.bytes[f], forms.length[f], plan.next_word[piece][f],
                     plan.next_mask[piece][f]);
    plan.next_forms[piece] = forms.count;
}

// What the costs weigh: a form found and looked around, and a piece found
// and its windows tried; against what the stream and the automaton cost a
// byte of the sample, more for the bytes of code points of three bytes or
// more, which the stream makes slowest (those of two bytes it makes in
// vectors at about the cost of ASCII: Russian text stays with the stream),
// and what the finder costs a byte. Fitted roughly to the times on one core
// of Japanese, Russian, Thai, Hindi and Korean words.
constexpr long hit_cost = 1;
constexpr long piece_cost = 6;
constexpr double finder_byte_cost = 0.02;
constexpr double stream_byte_cost = 0.03;
constexpr double stream_two_cost = 0.0;
constexpr double stream_three_cost = 0.12;

} // namespace

namespace filter_detail {

void prepare_raw_forms(Pattern& p) {
    p.raw_fits = false;
    for (RawForms& forms : p.raw_forms)
        forms.count = 0;
    if (p.length > raw_text_max || p.filter_parts == 0 || p.filter_exact || p.exact_length == 0 ||
        p.units.own_count == 0)
        return;
    // A text that starts with a combining mark starts with a character
    // without a class, which a block's bytes give as the mark's own only at
    // a line's start.
    std::uint32_t code = 0;
    if (utf8_decode(p.exact, p.exact_length, code) != 0 && is_combining_mark(code))
        return;
    int lo[table_blocks];
    int hi[table_blocks];
    for (int t = 0; t < table_blocks; ++t) {
        lo[t] = INT_MAX, hi[t] = INT_MIN;
        for (int j = 0; j < block_size; ++j)
            if (const std::uint32_t e = units_blocks[t][j]; e > units_mark)
                lo[t] = std::min(lo[t], folded_offset(j, e)),
                hi[t] = std::max(hi[t], folded_offset(j, e));
    }
    for (int i = 0; i < p.length; ++i) {
        const auto unit = static_cast<unsigned char>(p.text[i]);
        if (!is_own_unit(unit) || unit == other_letter_unit)
            continue;
        for (int h = 0; h < own_hash_size; ++h)
            if (p.units.own_keys[h] != no_own_key && p.units.own_units[h] == unit) {
                if (!forms_of(p.units.own_keys[h], lo, hi, p.raw_forms[i]))
                    p.raw_forms[i].count = 0;
                break;
            }
        p.raw_fits = p.raw_fits || p.raw_forms[i].count > 0;
    }
}

void count_raw_forms(const Pattern& p, const unsigned char* sample, int size, long* hits,
                     int (*kept)[raw_kept_max]) {
    // The characters (a bit each) with a form that starts with each byte,
    // and with one whose second and third bytes have each low six bits (every
    // character with a form of two bytes for the third): few of them are
    // compared at each byte of the sample, each form as a word with a mask.
    std::uint16_t first_byte[256] = {};
    std::uint16_t second_byte[64] = {};
    std::uint16_t third_byte[64] = {};
    std::uint32_t word_of[raw_text_max][raw_forms_max];
    std::uint32_t mask_of[raw_text_max][raw_forms_max];
    const int n = p.length;
    for (int i = 0; i < n; ++i) {
        hits[i] = p.raw_forms[i].count == 0 ? -1 : 0;
        const auto bit = static_cast<std::uint16_t>(1u << i);
        for (int f = 0; f < p.raw_forms[i].count; ++f) {
            const unsigned char* bytes = p.raw_forms[i].bytes[f];
            const int length = p.raw_forms[i].length[f];
            first_byte[bytes[0]] |= bit;
            second_byte[bytes[1] & 0x3F] |= bit;
            for (int b = 0; b < 64; ++b)
                third_byte[b] |= length < 3 || (bytes[2] & 0x3F) == b ? bit : 0;
            form_as_word(bytes, length, word_of[i][f], mask_of[i][f]);
        }
    }
    for (int q = 0; q + 1 < size; ++q) {
        unsigned in = first_byte[sample[q]] & second_byte[sample[q + 1] & 0x3F];
        if (in == 0)
            continue;
        const bool whole = q + static_cast<int>(sizeof(std::uint32_t)) <= size;
        std::uint32_t word = 0;
        if (whole) {
            in &= third_byte[sample[q + 2] & 0x3F];
            std::memcpy(&word, sample + q, sizeof word);
        }
        for (; in != 0; in &= in - 1) {
            const int i = __builtin_ctz(in);
            const RawForms& forms = p.raw_forms[i];
            for (int f = 0; f < forms.count; ++f)
                if (whole ? (word & mask_of[i][f]) == word_of[i][f]
                          : q + forms.length[f] <= size &&
                                std::equal(forms.bytes[f], forms.bytes[f] + forms.length[f],
                                           sample + q)) {
                    if (hits[i] < raw_kept_max)
                        kept[i][hits[i]] = q;
                    ++hits[i];
                    break;
                }
        }
    }
}

void plan_raw_anchors(RawPlan& plan, const Pattern& p, const unsigned char* sample, int size) {
    keep_plan_key(plan.key, p);
    plan.count = 0;
    const int k = p.error_limit;
    const int n = p.length;
    if (!p.raw_fits || k + 1 > raw_pieces_max || k + 1 > n)
        return;
    size = std::min(size, 2 * piece_sample);
    // The forms of each character found in the sample, and where.
    long hits[raw_text_max];
    int kept[raw_text_max][raw_kept_max];
    // The bytes of code points of two bytes, which the stream makes in
    // vectors at little cost, and of more, which cost it most.
    int twos = 0;
    int threes = 0;
    for (int q = 0; q < size; ++q) {
        twos += sample[q] >= 0xC2 && sample[q] <= 0xDF ? 2 : 0;
        threes += sample[q] >= 0xE0 && sample[q] <= 0xF4 ? 3 : 0;
    }
    count_raw_forms(p, sample, size, hits, kept);
    // Each piece costs at least the hits of its anchor, a character of its
    // own: where the k + 1 fewest hits already cost more than the stream,
    // no piece is counted.
    const double stream_cost =
        stream_byte_cost * size + stream_two_cost * twos + stream_three_cost * threes;
    long fewest[raw_text_max];
    int with_forms = 0;
    for (int i = 0; i < n; ++i)
        if (hits[i] >= 0)
            fewest[with_forms++] = hits[i];
    std::sort(fewest, fewest + with_forms);
    long least = 0;
    for (int i = 0; i < std::min(with_forms, k + 1); ++i)
        least += fewest[i] * hit_cost;
    if (!match_kernels.pieces_always && finder_byte_cost * size + least >= stream_cost)
        return;
    // What finding the piece text[a, a + m) costs, and its anchor.
    constexpr long none = 1L << 40;
    const auto piece_cost_of = [&](int a, int m, int& anchor) {
        anchor = -1;
        for (int j = a; j < a + m; ++j)
            if (hits[j] >= 0 && (anchor < 0 || hits[j] < hits[anchor]))
                anchor = j;
        if (anchor < 0)
            return none;
        long found = hits[anchor];
        if (found <= raw_kept_max) {
            RawPlan one = plan;
            one.first[0] = a, one.length_of[0] = m, one.anchor[0] = anchor;
            found = 0;
            for (int h = 0; h < hits[anchor]; ++h) {
                int start = 0;
                int end = 0;
                found += raw_piece_at(sample, size, kept[anchor][h], 0, one, p, start, end) ? 1 : 0;
            }
        }
        return hits[anchor] * hit_cost + found * piece_cost;
    };
    // The k + 1 pieces that do not overlap that cost least: best[c][i]
    // within text[0, i).
    long best[raw_pieces_max + 1][raw_text_max + 1];
    int cut[raw_pieces_max + 1][raw_text_max + 1];
    long cost[raw_text_max + 1][piece_length_max + 1];
    int anchor_of[raw_text_max + 1][piece_length_max + 1];
    for (int i = 1; i <= n; ++i)
        for (int m = 1; m <= std::min(i, piece_length_max); ++m)
            cost[i][m] = piece_cost_of(i - m, m, anchor_of[i][m]);
    for (int i = 0; i <= n; ++i)
        best[0][i] = 0, cut[0][i] = 0;
    for (int c = 1; c <= k + 1; ++c)
        for (int i = 0; i <= n; ++i) {
            best[c][i] = i > 0 ? best[c][i - 1] : none;
            cut[c][i] = 0;
            for (int m = 1; m <= std::min(i, piece_length_max); ++m) {
                if (best[c - 1][i - m] >= none || cost[i][m] >= none)
                    continue;
                if (const long total = best[c - 1][i - m] + cost[i][m]; total < best[c][i])
                    best[c][i] = total, cut[c][i] = m;
            }
        }
    if (best[k + 1][n] >= none)
        return;
    plan.forms = 0;
    for (int c = k + 1, i = n; c > 0; --i) {
        if (cut[c][i] == 0)
            continue;
        const int m = cut[c][i];
        const int piece = c - 1;
        plan.first[piece] = i - m;
        plan.length_of[piece] = m;
        plan.anchor[piece] = anchor_of[i][m];
        const RawForms& forms = p.raw_forms[plan.anchor[piece]];
        if (plan.forms + forms.count > raw_table_forms)
            return;
        const int anchor_at = utf8_offset(p.exact, p.exact_length, plan.anchor[piece]);
        for (int f = 0; f < forms.count; ++f, ++plan.forms) {
            plan.piece_of[plan.forms] = piece;
            plan.form_length[plan.forms] = forms.length[f];
            std::memcpy(plan.form_bytes[plan.forms], forms.bytes[f], utf8_char_max);
            form_as_word(forms.bytes[f], forms.length[f], plan.form_word[plan.forms],
                         plan.form_mask[plan.forms]);
            const bool own = anchor_at + forms.length[f] <= p.exact_length &&
                             std::memcmp(p.exact + anchor_at, forms.bytes[f], forms.length[f]) == 0;
            plan.exact_at[plan.forms] = own ? anchor_at : -1;
        }
        set_next_forms(plan, p, piece);
        --c;
        i = i - m + 1;
    }
    make_tables(plan);
    const double raw_cost = finder_byte_cost * size + static_cast<double>(best[k + 1][n]);
    if (match_kernels.pieces_always || raw_cost < stream_cost)
        plan.count = k + 1;
}

} // namespace filter_detail
