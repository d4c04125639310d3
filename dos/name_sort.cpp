// The directory search's sort: marks sorted by their names' bytes in place,
// a byte at a time while the buckets are large, and names compared 8 bytes
// at a time in small ones. Sorting the names of a large folder is much of
// the walk's own work.

#include "dos/name_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dos {

namespace {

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

// Sorts the `count` marks, whose names all share their first `depth` bytes,
// by the byte after those into 256 buckets in place, then each bucket by the
// next byte, so that the names' bytes are read a few times each, not once
// for every comparison; a small bucket, and every one past `levels` splits,
// is sorted by comparing its names from `depth` on. A name that ends at
// `depth` is alone in the first bucket: the names of a folder differ.
void radix_sort(const char* names, int* marks, int count, int depth, int levels) {
    const auto byte = [names, &depth](int mark) {
        return static_cast<unsigned char>(names[(mark >> 1) + depth]);
    };
    int starts[257];
    // The least and the greatest byte at `depth`: the loops over the buckets
    // go from one to the other, as the names of a folder mostly hold a few
    // bytes each place (digits, say), and most buckets are small.
    int low = 0;
    int high = 0;
    for (;; ++depth) {
        if (count <= 16 || levels == 0) {
            std::sort(marks, marks + count, [names, depth](int a, int b) {
                return name_less(names + (a >> 1) + depth, names + (b >> 1) + depth);
            });
            return;
        }
        int counts[256] = {};
        low = 255;
        high = 0;
        for (int i = 0; i < count; ++i) {
            const int b = byte(marks[i]);
            ++counts[b];
            low = std::min(low, b);
            high = std::max(high, b);
        }
        if (counts[0] == count)
            return; // the same name: never in one folder
        if (low != high) {
            starts[low] = 0;
            for (int b = low; b <= high; ++b)
                starts[b + 1] = starts[b] + counts[b];
            break;
        }
    }
    // Each mark is moved once, into the next free place of its bucket.
    int next[256];
    std::copy(starts + low, starts + high + 1, next + low);
    for (int b = low; b <= high; ++b)
        while (next[b] < starts[b + 1]) {
            int mark = marks[next[b]];
            for (int c = byte(mark); c != b; c = byte(mark))
                std::swap(mark, marks[next[c]++]);
            marks[next[b]++] = mark;
        }
    for (int b = std::max(low, 1); b <= high; ++b)
        if (starts[b + 1] - starts[b] > 1)
            radix_sort(names, marks + starts[b], starts[b + 1] - starts[b], depth + 1, levels - 1);
}

} // namespace

void sort_marks(int* store, int store_ints, int count) {
    const char* names = reinterpret_cast<const char*>(store);
    int* marks = store + store_ints - count;
    if (count > 1)
        radix_sort(names, marks, count, shared_prefix(names, marks, count), 8);
}

} // namespace dos
