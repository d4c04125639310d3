// The directory search's sort: names compared 8 bytes at a time, and where
// the store has room, marks sorted with a key of their names' bytes, so that
// most comparisons read no name. Sorting the names of a large folder is much
// of the walk's own work.

#include "dos/name_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dos {

namespace {

constexpr std::uint64_t mark_bits = (1u << 24) - 1; // a mark's, in a sort key

// Whether the name at `a` comes before the one at `b` in bytewise order, as
// strcmp tells it, compared 8 bytes at a time: sorting the names of a large
// folder is much of the walk's own work. Both lie in the store, which has
// room to read past either end.
bool name_less(const char* a, const char* b) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    for (;; a += 8, b += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        // The lowest zero byte of x sets its high bit here (bits above it may
        // be wrong, which the lowest set bit does not heed).
        const std::uint64_t zeros = (x - ones) & ~x & highs;
        if (x == y) {
            if (zeros != 0)
                return false; // the same name
            continue;
        }
        const int differ = __builtin_ctzll(x ^ y) / 8;
        if (zeros != 0 && __builtin_ctzll(zeros) / 8 < differ)
            return false; // the same name, and bytes after its end differ
        return static_cast<unsigned char>(a[differ]) < static_cast<unsigned char>(b[differ]);
    }
}

// How many bytes every name of the marks (count > 0) begins with.
int shared_prefix(const char* names, const int* marks, int count) {
    const char* first = names + (marks[0] >> 1);
    int shared = static_cast<int>(std::strlen(first));
    for (int i = 1; i < count && shared > 0; ++i) {
        const char* name = names + (marks[i] >> 1);
        int k = 0;
        while (k < shared && name[k] == first[k])
            ++k;
        shared = k;
    }
    return shared;
}

// The mark under the 5 bytes of its name from `shared` on, zeros after its
// end, as the most significant first: keys compare as the names do, as far
// as those bytes tell.
std::uint64_t key_of(const char* names, int mark, int shared) {
    std::uint64_t x;
    std::memcpy(&x, names + (mark >> 1) + shared, 8);
    const std::uint64_t zeros = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
    if (zeros != 0)
        x &= ~(~std::uint64_t{0} << (__builtin_ctzll(zeros) / 8 * 8));
    return (__builtin_bswap64(x) & ~std::uint64_t{mark_bits}) | static_cast<std::uint64_t>(mark);
}

} // namespace

// The keys take the marks' place and as much below it, and are moved there
// and back with memcpy, in an order that overwrites only marks and keys
// already read.
void sort_marks(int* store, int store_ints, int used, int count) {
    const char* names = reinterpret_cast<const char*>(store);
    int* marks = store + store_ints - count;
    const auto name_of = [names](std::uint64_t mark) { return names + (mark >> 1); };
    if (count == 0 || 8L * store_ints > static_cast<long>(mark_bits) ||
        used + 8 + 8L * count > 4L * store_ints) {
        std::sort(marks, marks + count,
                  [&](int a, int b) { return name_less(name_of(a), name_of(b)); });
        return;
    }
    const int shared = shared_prefix(names, marks, count);
    char* room = reinterpret_cast<char*>(store + store_ints - 2 * count);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t key = key_of(names, marks[i], shared);
        std::memcpy(room + 8 * i, &key, 8);
    }
    auto* keys = reinterpret_cast<std::uint64_t*>(room);
    std::sort(keys, keys + count, [&](std::uint64_t a, std::uint64_t b) {
        if ((a ^ b) > mark_bits)
            return a < b;
        return name_less(name_of(a & mark_bits) + shared, name_of(b & mark_bits) + shared);
    });
    for (int i = count - 1; i >= 0; --i) {
        std::uint64_t key;
        std::memcpy(&key, room + 8 * i, 8);
        marks[i] = static_cast<int>(key & mark_bits);
    }
}

} // namespace dos
