// The tests of utf8_quiet.h on a vector of bytes, written once for every
// width: included, in a namespace of its own for each, after `Lanes`, the
// record of that width's operations (utf8_quiet.h has the 16-byte one,
// utf8_line_index_avx2.cpp the 32-byte one), and TOLVAR_QUIET_OP, the
// attributes of the width's functions. No #pragma once: once a width.

using V = Lanes::V;

// Lanes of leads of three bytes (lead b, then second and third) that
// may_be_mark flags.
TOLVAR_QUIET_OP inline V mark_leads(const Lanes& k, V b, V second, V third) {
    const V e2 =
        k.both(k.equal(b, 0xE2), k.either(k.equal(second, 0x83), k.within(second, 0xB3, 0xB7)));
    const V e3 = k.both(k.equal(b, 0xE3),
                        k.either(k.both(k.equal(second, 0x80), k.within(third, 0xAA, 0xAF)),
                                 k.both(k.equal(second, 0x82), k.within(third, 0x99, 0x9A))));
    const V ea = k.both(k.equal(b, 0xEA), k.within(second, 0x80, 0xAF));
    const V ef = k.both(k.equal(b, 0xEF), k.either(k.equal(second, 0xAC), k.equal(second, 0xB8)));
    return k.either(k.either(e2, e3), k.either(ea, ef));
}

// Lanes of continuation bytes, 0x80 to 0xBF, as bits.
TOLVAR_QUIET_OP inline unsigned continuations(const Lanes& k, V b) {
    return k.bits(k.equal(k.both(b, k.splat(0xC0)), 0x80));
}

// The Lanes::width bytes at s (two more readable) as bits: code point
// starts and the continuations that the leads before them (`carry`, from
// the last bytes) claim. True, with `carry` for the next bytes, when every
// byte is ASCII, a lead of two bytes (C2 to DF), a lead of three (E1 to EF,
// ED only below its surrogates) or a continuation one of those claims:
// then the bytes are valid UTF-8 as far as they go. With `marks`, also only
// when no lead may start a combining mark (may_be_mark,
// is_quiet_lead_of_two): then each start begins a character. Else false,
// which says nothing of the text.
template <bool marks>
TOLVAR_QUIET_OP inline bool quiet_valid_block(const Lanes& k, const unsigned char* s,
                                              unsigned& carry, unsigned& starts, unsigned& leads) {
    const V b = k.load(s);
    const V second = k.load(s + 1);
    V not_quiet = k.both(k.equal(b, 0xED), k.within(second, 0xA0, 0xBF)); // surrogates
    V twos_in;
    V threes_in;
    if constexpr (marks) {
        not_quiet = k.either(mark_leads(k, b, second, k.load(s + 2)), not_quiet);
        twos_in = k.either(k.within(b, 0xC2, 0xCB), k.within(b, 0xCE, 0xD1));
        threes_in = k.within(b, 0xE2, 0xEF);
    } else {
        twos_in = k.within(b, 0xC2, 0xDF);
        threes_in = k.within(b, 0xE1, 0xEF);
    }
    const unsigned threes = k.bits(k.but_not(not_quiet, threes_in));
    const unsigned twos = k.bits(twos_in);
    const unsigned ascii = k.bits(b) ^ Lanes::all;
    const unsigned conts = continuations(k, b);
    const std::uint64_t claimed =
        std::uint64_t{twos | threes} << 1 | std::uint64_t{threes} << 2 | carry;
    if ((ascii | twos | threes | conts) != Lanes::all || (claimed & Lanes::all) != conts)
        return false;
    carry = static_cast<unsigned>(claimed >> Lanes::width);
    starts = ascii | twos | threes;
    leads = twos | threes;
    return true;
}

// The character starts among the Lanes::width bytes at s (two more
// readable) of a text already taken, as lanes and as bits, and the leads of
// three bytes among them as bits, where each code point that starts there
// is ASCII or of three bytes that may_be_mark clears; else false.
TOLVAR_QUIET_OP inline bool quiet_starts_in(const Lanes& k, const unsigned char* s, V& starts,
                                            unsigned& start_bits, unsigned& lead_bits) {
    const V b = k.load(s);
    const V leads =
        k.but_not(mark_leads(k, b, k.load(s + 1), k.load(s + 2)), k.within(b, 0xE2, 0xEF));
    starts = k.either(leads, k.ascii(b));
    start_bits = k.bits(starts);
    lead_bits = k.bits(leads);
    return (start_bits | continuations(k, b)) == Lanes::all;
}

// The code points of s[0, length), its bytes but the continuation ones,
// counted Lanes::width bytes a step into `points` up to the first step that
// takes them past `most`, the last step the last Lanes::width bytes: the
// offset the count ends at, before the end only where the count passed
// `most` or the text is shorter than a step.
TOLVAR_QUIET_OP inline int count_code_points(const Lanes& k, const unsigned char* s, int length,
                                             int most, int& points) {
    int i = 0;
    for (; i + Lanes::width <= length && points <= most; i += Lanes::width)
        points += Lanes::width - k.count_lanes(k.continuation_lanes(k.load(s + i)));
    if (i < length && length >= Lanes::width && points <= most) {
        // The rest, as the last lanes of the step that ends the text.
        const unsigned rest = Lanes::all << (Lanes::width - (length - i)) & Lanes::all;
        const V last = k.continuation_lanes(k.load(s + length - Lanes::width));
        points += length - i - k.count_bits(k.bits(last) & rest);
        i = length;
    }
    return i;
}
