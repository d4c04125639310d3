// The striped kernel's form for parts of the most errors, in lanes of 16
// bits: included by automaton_body.h, inside its namespace, over its layer.
// Where the automaton keeps a row for each count of errors, five operations
// a row a step, this form keeps the differences between one column of the
// table of edit distances and the next, as bits (those down the column, up
// by one and down by one, and those across made on the way), and counts the
// distance of the whole part from them: about twenty operations a step
// whatever the errors, and fewer vectors to keep. It marks where the
// distance is within the errors, which is where the automaton accepts.
//
// The part's bits lie at the top of its lane, so that its distance changes
// with the lane's top bit; below them lie as many characters that every
// byte matches (none for a part as long as the lane). Those match the bytes
// before a stretch, so a lane that has read that many bytes more than a
// part's stretch spans gives the part's distance: the lanes warm up over
// them too. Before that the distance is no smaller than the part's.

// The characters below a part in its lane, and their bits.
inline int free_below(int length) {
    return 16 - length;
}
inline unsigned free_bits(int length) {
    return (1u << free_below(length)) - 1;
}

// One step of a part on `match`, the bits of the characters the byte may
// be (`keep`: where the byte is read); gives the part's new distance.
template <bool skips>
TOLVAR_TARGET inline Vec step_deltas(Vec& plus, Vec& minus, Vec& distance, Vec match, Vec keep,
                                     Vec ones) {
    const Vec pv = plus;
    const Vec mv = minus;
    const Vec xv = or_(match, mv);
    // The complements made aside, off the chain from one step to the next.
    const Vec not_pv = xor_(pv, ones);
    const Vec not_xv = xor_(xv, ones);
    const Vec xh = or_(xor_(add16(and_(match, pv), pv), pv), match);
    Vec ph = or_(mv, and_not(not_pv, xh));
    Vec mh = and_(pv, xh);
    // Up by one where the column's last difference across is plus, down
    // where it is minus: those are the lanes' top bits.
    Vec d = add16(sub16(distance, sar16<15>(ph)), sar16<15>(mh));
    ph = add16(ph, ph);
    mh = add16(mh, mh);
    Vec next_plus = or_(mh, and_not(not_xv, ph));
    Vec next_minus = and_(ph, xv);
    if constexpr (skips) {
        next_plus = select(keep, next_plus, pv);
        next_minus = select(keep, next_minus, mv);
        d = select(keep, d, distance);
    }
    plus = next_plus;
    minus = next_minus;
    distance = d;
    return d;
}

// Two sets of stripes, each a vector of lanes, stepped side by side: one
// step hangs on the last through a dozen operations, and the other set's
// fill the wait.
constexpr int sets = 2;

template <int parts, bool skips>
TOLVAR_TARGET bool run_deltas(const unsigned char* stream, int begin, int from, int to,
                              const FilterPlan& p, std::uint8_t* marks) {
    constexpr int lanes = width / 2; // of a set
    // The nibble tables: a 1 bit where the byte may be the character, and
    // for every byte at the free characters; apart for the low and the high
    // bytes of the lanes.
    Vec low[parts], high[parts], low_up[parts], high_up[parts];
    int free_most = 0;
    for (int part = 0; part < parts; ++part) {
        const int length = p.filter_length[part];
        free_most = std::max(free_most, free_below(length));
        unsigned lo[16], hi[16];
        for (int n = 0; n < 16; ++n) {
            lo[n] = static_cast<unsigned>(p.filter_low[part][n]) << free_below(length) |
                    free_bits(length);
            hi[n] = static_cast<unsigned>(p.filter_high[part][n]) << free_below(length) |
                    free_bits(length);
        }
        nibble_tables(lo, hi, low[part], high[part], low_up[part], high_up[part]);
    }
    const Vec low_nibble = bytes(0x0F);
    const Vec high_nibble = bytes(0x0D); // bit 5 of the byte cleared
    const Vec skip = bytes(0xFF);
    const Vec ones = bytes(0xFF);
    const Vec within = halves(static_cast<std::uint16_t>(p.filter_errors + 1));

    const int stripe = (to - from + sets * lanes - 1) / (sets * lanes);
    const int warm = filter_detail::span_bytes(p, skips) + (skips ? utf8_char_max : 1) * free_most;
    const int steps = (stripe + warm + group - 1) / group * group;
    int start[sets][lanes];
    for (int set = 0; set < sets; ++set)
        for (int s = 0; s < lanes; ++s)
            start[set][s] = from + (set * lanes + s) * stripe - warm;

    // Down the column: plus (up by one) and minus; the distance, from 16,
    // the length of the part with its free characters, before any byte.
    Vec plus[sets][parts], minus[sets][parts], distance[sets][parts];
    for (int set = 0; set < sets; ++set)
        for (int part = 0; part < parts; ++part) {
            plus[set][part] = ones;
            minus[set][part] = zero();
            distance[set][part] = halves(16);
        }

    Vec any = zero(); // every byte read, ORed
    for (int t0 = 0; t0 < steps; t0 += group) {
        // The smallest distance of the group, of any part.
        Vec least[sets];
        // Two steps a vector, as the automaton's form in lanes of 16 bits
        // reads them.
        Vec y[sets][8];
        for (int set = 0; set < sets; ++set) {
            least[set] = halves(16);
            const bool inside =
                start[set][0] + t0 >= begin && start[set][lanes - 1] + t0 + 16 <= to;
            Vec in[8];
            read_rows(in, stream, begin, to, start[set], stripe, t0, inside);
            any = or_(any, any_of(in));
            zip_rows(in, y[set]);
        }
        for (int k = 0; k < group / 2; ++k) {
            for (int set = 0; set < sets; ++set) {
                const Vec v = y[set][k];
                const Vec lo = and_(v, low_nibble);
                const Vec hi = and_(shr16<4>(v), high_nibble);
                Vec keep_even = zero(), keep_odd = zero();
                if constexpr (skips) {
                    const Vec skipped = eq8(v, skip);
                    keep_even = zip_low8(skipped, skipped);
                    keep_odd = zip_high8(skipped, skipped);
                }
                for (int part = 0; part < parts; ++part) {
                    const Vec down = and_(look_up(low[part], lo), look_up(high[part], hi));
                    const Vec up = and_(look_up(low_up[part], lo), look_up(high_up[part], hi));
                    Vec& pv = plus[set][part];
                    Vec& mv = minus[set][part];
                    Vec& d = distance[set][part];
                    least[set] = min16(least[set], step_deltas<skips>(pv, mv, d, zip_low8(down, up),
                                                                      keep_even, ones));
                    least[set] =
                        min16(least[set],
                              step_deltas<skips>(pv, mv, d, zip_high8(down, up), keep_odd, ones));
                }
            }
        }
        for (int set = 0; set < sets; ++set) {
            // All ones in the lanes where some distance came within the errors.
            const Vec hits = sar16<15>(sub16(least[set], within));
            if (is_zero(hits))
                continue;
            const unsigned quiet = top_bits(eq16(hits, zero()));
            for (int s = 0; s < lanes; ++s) {
                if ((quiet >> 2 * s & 1) != 0)
                    continue;
                const int first = std::max(start[set][s] + t0, from);
                const int last = std::min(start[set][s] + t0 + group, to);
                for (int c = first >> filter_mark_shift;
                     first < last && c <= (last - 1) >> filter_mark_shift; ++c)
                    marks[c] = 1;
            }
        }
    }
    return any_top(any);
}
