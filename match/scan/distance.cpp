#include "match/scan/distance.h"

#include <algorithm>

#include "match/units/slots.h"

void class_distance(const char* text, int text_length, const char* pattern, int pattern_length,
                    int& cost, int bound) {
    if (bound < cost + 1)
        return;
    // Only distances up to `most` need be exact; anything above is `bound`.
    const int most = bound - cost - 1;
    const int over = most + 1;
    if (std::abs(text_length - pattern_length) > most) {
        cost = bound;
        return;
    }
    // row[j]: distance of the text read so far to pattern[0, j), capped at
    // `over`; only cells within `most` of the diagonal are computed, the rest
    // stay at `over`.
    int row[distance_text_max + 2];
    for (int j = 0; j <= pattern_length; ++j)
        row[j] = std::min(j, over);
    for (int i = 1; i <= text_length; ++i) {
        const int t = slot(text[i - 1]);
        const int low = std::max(1, i - most);
        const int high = std::min(pattern_length, i + most);
        int diagonal = row[low - 1]; // cell (i - 1, low - 1), inside the last band
        // Cell (i, low - 1): column 0 is i deletions; any other is left of the band.
        int left = low == 1 ? std::min(i, over) : over;
        if (low == 1)
            row[0] = left;
        int row_low = left;
        for (int j = low; j <= high; ++j) {
            const int up = row[j];
            int best = diagonal + (t == slot(pattern[j - 1]) ? 0 : 1);
            best = std::min(best, up + 1);
            best = std::min(best, left + 1);
            best = std::min(best, over);
            diagonal = up;
            row[j] = best;
            left = best;
            row_low = std::min(row_low, best);
        }
        if (high < pattern_length)
            row[high + 1] = over; // right of the band, seen by the next row
        if (row_low >= over) {
            cost = bound;
            return;
        }
    }
    const int distance = row[pattern_length];
    cost = distance <= most ? cost + distance : bound;
}
