// The search for many short literals at once that the piece finder
// (pieces_body.h) and the raw anchors' finder (raw_anchors_body.h) share,
// written once over the vector layer: each includes it inside the namespace
// of its layer (TOLVAR_LAYER, TOLVAR_TARGET), once in each file of a width.

// The literals (a bit each, in one set of eight) that may have each byte of
// v as the byte a table is for. `low_plain`: every byte that matters is
// below 0x80, so its low nibble is looked up without a mask.
template <bool low_plain> TOLVAR_TARGET inline Vec buckets_of(Vec v, Vec low, Vec high) {
    const Vec nibble = bytes(0x0F);
    const Vec low_bits = low_plain ? look_up_low(low, v) : look_up(low, and_(v, nibble));
    return and_(low_bits, look_up(high, and_(shr16<4>(v), nibble)));
}

// Looks, from each position q of [from, to) while a whole vector fits, at
// the `looked` bytes from q + offset on. Bit i % 8 of low[i / 8][k][n] &
// high[i / 8][k][m] is set when literal i may have, as its byte k, a byte of
// low nibble n and high nibble m. Calls hit(q, i) for each literal whose
// bits stay standing through all `looked` bytes, in the order of q; ORs the
// first byte looked at of every position into `any`. Returns where it
// stopped: the positions from there on are the caller's, byte by byte.
template <int sets, int looked, bool low_plain, class Hit>
TOLVAR_TARGET inline int find_buckets(const unsigned char* block, int from, int to, int offset,
                                      const unsigned char (&low)[2][looked][16],
                                      const unsigned char (&high)[2][looked][16], Vec& any,
                                      Hit&& hit) {
    Vec low_tables[sets][looked], high_tables[sets][looked];
    for (int set = 0; set < sets; ++set)
        for (int k = 0; k < looked; ++k) {
            low_tables[set][k] = table16(low[set][k]);
            high_tables[set][k] = table16(high[set][k]);
        }
    int q = from;
    for (; q + offset + width + looked - 1 <= to; q += width) {
        Vec v[looked];
        for (int k = 0; k < looked; ++k)
            v[k] = load(block + q + offset + k);
        any = or_(any, v[0]);
        Vec c[sets];
        for (int set = 0; set < sets; ++set) {
            c[set] = buckets_of<low_plain>(v[0], low_tables[set][0], high_tables[set][0]);
            for (int k = 1; k < looked; ++k)
                c[set] = and_(c[set],
                              buckets_of<low_plain>(v[k], low_tables[set][k], high_tables[set][k]));
        }
        const Vec all = sets == 1 ? c[0] : or_(c[0], c[sets - 1]);
        unsigned bits = ~top_bits(eq8(all, zero()));
        if constexpr (width < 32)
            bits &= (1u << (width & 31)) - 1;
        if (bits == 0)
            continue;
        unsigned char found[sets][width];
        for (int set = 0; set < sets; ++set)
            store(found[set], c[set]);
        do {
            const int j = __builtin_ctz(bits);
            bits &= bits - 1;
            unsigned in = found[0][j];
            if constexpr (sets > 1)
                in |= static_cast<unsigned>(found[sets - 1][j]) << 8;
            for (; in != 0; in &= in - 1)
                hit(q + j, __builtin_ctz(in));
        } while (bits != 0);
    }
    return q;
}
