// The block filter's stream where it holds code points of three bytes:
// part of stream_body.h, included by it in its namespace, over its vector
// layer and its steps over characters of one and two bytes.

// The pattern's filter_plain_pages and filter_plain_kana as the vectors
// look them up, each in two halves, and the bit of each of 0 to 7 (twice,
// for look_up).
struct PlainTables {
    Vec pages[2], kana[2], bit_of;
};

TOLVAR_TARGET inline void make_plain_tables(PlainTables& t, const Pattern& p) {
    for (std::ptrdiff_t half = 0; half < 2; ++half) {
        t.pages[half] = table16(p.filter_plain_pages + 16 * half);
        t.kana[half] = table16(p.filter_plain_kana + 16 * half);
    }
    static constexpr unsigned char bits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
    t.bit_of = table16(bits);
}

// The bit of byte b in a bitmap of 256 bits held in two halves: nonzero
// when it is set.
TOLVAR_TARGET inline Vec bit_in(const Vec (&halves)[2], Vec bit_of, Vec b) {
    const Vec index = and_(shr16<3>(b), bytes(0x0F));
    const Vec byte = select(high_bytes(b), look_up(halves[0], index), look_up(halves[1], index));
    return and_(byte, look_up(bit_of, and_(b, bytes(0x07))));
}

// 0xFF where the code point of high and low bytes `high` and `low`, of three
// bytes, has the stream byte of a letter the text lacks, by its page of 256
// or, for kana, on its own; else 0. Most of a line of kanji, hangul or kana
// then needs no look-up of its own.
TOLVAR_TARGET inline Vec plain_letters(const PlainTables& t, Vec high, Vec low) {
    const Vec in_kana = and_(eq8(high, bytes(0x30)), bit_in(t.kana, t.bit_of, low));
    return xor_(eq8(or_(bit_in(t.pages, t.bit_of, high), in_kana), zero()), bytes(0xFF));
}

// stream_utf8_32 for 64 bytes that may hold code points of three bytes,
// those plain_letters cannot vouch for each looked up on its own (64 bytes
// of Japanese hold about twenty code points, two of them such); marks the
// combining marks below `need` that make their characters longer than
// utf8_char_max bytes, and says in `threes` whether there were such code
// points. False, with no mark set (the stream bytes it wrote are to be made
// again), where the portable maker is needed: code points of four bytes,
// bytes that are no UTF-8, a mark that starts the 64 bytes or a line, one
// of two bytes after another, or a long one at `need` or after.
__attribute__((always_inline)) TOLVAR_TARGET inline bool
stream_utf8_64(BlockFilter& f, const unsigned char* block, int i, int need, const Pattern& p,
               PairTable& cache, const PlainTables& plain_tables, bool& threes) {
    if (i < 2)
        return false;
    // A code point of three bytes begun at i - 2: the vectors check its
    // third byte, not its second.
    if (const unsigned char lead = block[i - 2], second = block[i - 1];
        (lead & 0xF0) == 0xE0 && (!is_continuation(second) || (lead == 0xE0 && second < 0xA0) ||
                                  (lead == 0xED && second >= 0xA0)))
        return false;
    // At each byte, with the two before it: whether it ends a code point of
    // two or three bytes, and the high and low byte of the code point it
    // would end as the third of one (its table index). Every byte of 0x80
    // or above must be a lead of two or three bytes or a continuation, and
    // a continuation must be where a lead one or two before asks for it. A
    // second byte after E0 is no longer form (at least A0), nor one after
    // ED a surrogate (below A0).
    Vec made[per64], ends2[per64], ends3[per64], plain[per64];
    Vec broken = zero(), after_e0_ed = zero();
    unsigned char code_high[64], code_low[64];
    for (std::ptrdiff_t h = 0; h < per64; ++h) {
        const Vec v = load(block + i + width * h);
        const Vec previous = load(block + i - 1 + width * h);
        const Vec first = load(block + i - 2 + width * h);
        const Vec high =
            or_(shl16<4>(and_(first, bytes(0x0F))), and_(shr16<2>(previous), bytes(0x0F)));
        const Vec low = or_(and_(shl16<6>(previous), bytes(0xC0)), and_(v, bytes(0x3F)));
        store(code_high + width * h, high);
        store(code_low + width * h, low);
        const Vec cont = continuations(v);
        ends2[h] = bytes_in(previous, lead2_first, lead2_last);
        ends3[h] = eq8(and_(first, bytes(0xF0)), bytes(0xE0));
        const Vec lead = bytes_in(v, lead2_first, lead3_last);
        const Vec asked = or_(bytes_in(previous, lead2_first, lead3_last), ends3[h]);
        broken = or_(broken, or_(xor_(cont, asked), and_not(high_bytes(v), or_(cont, lead))));
        after_e0_ed = or_(after_e0_ed, or_(eq8(previous, bytes(0xE0)), eq8(previous, bytes(0xED))));
        // ASCII as it is, skip bytes until the ends are looked up; at the
        // ends of three, the byte of a letter the text lacks, where it is
        // known so.
        plain[h] = and_(plain_letters(plain_tables, high, low), ends3[h]);
        made[h] = select(plain[h], select(high_bytes(v), v, bytes(skip_byte)),
                         bytes(filter_detail::own_stream_byte(-1)));
    }
    if (any_top(broken))
        return false; // a byte of four or no UTF-8, or a continuation without its lead
    // Thai and the Indic scripts have the lead E0, Korean ED.
    if (any_top(after_e0_ed)) {
        Vec odd = zero();
        for (std::ptrdiff_t h = 0; h < per64; ++h) {
            const Vec v = load(block + i + width * h);
            const Vec previous = load(block + i - 1 + width * h);
            odd = or_(odd, or_(and_(eq8(previous, bytes(0xE0)), bytes_in(v, 0x80, 0x9F)),
                               and_(eq8(previous, bytes(0xED)), bytes_in(v, 0xA0, 0xBF))));
        }
        if (any_top(odd))
            return false;
    }
    const Mask conts2 = top_bits_of(ends2);
    const Mask ends3_bits = top_bits_of(ends3);
    // The starts of the long combining marks, to be marked.
    Mask long_marks = 0;
    const Mask marks = look_up_twos(made, ends2, conts2, block, i, p, cache);
    for (Mask m = marks; m != 0; m &= m - 1) {
        const int k = __builtin_ctzll(m); // the mark's continuation; its lead at k - 1
        if (k <= 1 || block[i + k - 2] == '\n' || (marks >> (k - 2) & 1) != 0)
            return false;
        if ((ends3_bits >> (k - 2) & 1) != 0)
            long_marks |= Mask{1} << (k - 1); // after a character of three bytes
    }
    unsigned char* out = f.stream + i;
    for (std::ptrdiff_t h = 0; h < per64; ++h)
        store(out + width * h, made[h]);
    const unsigned char* const bmp = p.filter_stream_bmp; // read once: `out` may alias it
    // The others on their own, noting their combining marks (skip bytes at
    // their ends): read back in vectors, the bytes just stored would wait on
    // the stores.
    Mask marks3 = 0;
    for (Mask e = ends3_bits & ~top_bits_of(plain); e != 0; e &= e - 1) {
        const int k = __builtin_ctzll(e);
        const unsigned char byte = bmp[code_high[k] << 8 | code_low[k]];
        out[k] = byte;
        marks3 |= Mask{byte == skip_byte} << k;
    }
    for (Mask e = marks3; e != 0; e &= e - 1) {
        const int start = __builtin_ctzll(e) - 2;
        if (start <= 0 || block[i + start - 1] == '\n')
            return false;
        if (block[i + start - 1] >= 0x80)
            long_marks |= Mask{1} << start; // after a character of two bytes or more
    }
    if (long_marks != 0 && i + 63 - __builtin_clzll(long_marks) >= need)
        return false;
    // One begun in the last two bytes is finished by the next 64, as
    // stream_utf8_32 does not.
    threes = ends3_bits != 0 || (block[i + 62] & 0xF0) == 0xE0 || (block[i + 63] & 0xF0) == 0xE0;
    for (; long_marks != 0; long_marks &= long_marks - 1)
        filter_detail::mark_position(f.marks, i + __builtin_ctzll(long_marks));
    return true;
}

// Where a run of stretches of 64 bytes from i, each made by stream_utf8_64,
// ends, and whether the one there failed (else it ended before `need` at
// one without code points of three bytes, at `need` or after, or where 64
// bytes from there pass `size`). Not inlined: in the maker's loop it costs
// text of two-byte characters a sixth more; so the constants of its loop
// are made once for the run.
struct Run64 {
    int end;
    bool failed;
};
__attribute__((noinline)) TOLVAR_TARGET Run64
stream_utf8_64s(BlockFilter& f, const unsigned char* block, int i, int size, int need,
                const Pattern& p, PairTable& cache, const PlainTables& plain_tables, bool& threes) {
    for (; i < need && i + 64 <= size; i += 64) {
        if (!stream_utf8_64(f, block, i, need, p, cache, plain_tables, threes))
            return {i, true};
        if (!threes)
            return {i + 64, false};
    }
    return {i, false};
}
