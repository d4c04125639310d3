// The window scan on arbitrary search texts and lines, checked against the
// straightforward form: every window's signature and recursive distance
// computed afresh. A UTF-8 text or line is scanned as its units, one per
// character. The exact test, the block tests and the decision on the whole
// line are checked on the same inputs: the block filter, with each of its
// kernels and stream makers, under the plan the text gets and under the plan
// of parts that cover it, with pieces first and with pieces given up in
// the middle of a block, never turns down a line the decision reports;
// each kernel of the batched distances gives the same scan.
//
// Input: the search text up to the first line feed (at most 80 bytes taken),
// then the line. Both end at a zero byte, as command-line arguments and
// trimmed lines do.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "match/exact.h"
#include "match/filter/block.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/line.h"
#include "match/scan/batch.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"
#include "tests/reference_scan.h"
#include "tests/restore.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "scan: %s\n", what);
        std::abort();
    }
}

std::string_view up_to_zero(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The reference recursion grows as 3 to the power of the bound: these keep
// one input to a few milliseconds. Longer texts and lines are checked
// against the scan that takes each distance from the whole table.
constexpr size_t reference_text_max = 23;
constexpr size_t reference_line_max = 300;
constexpr size_t table_line_max = 1000;

Pattern pattern;
Pattern parts_pattern; // the same text, planned in parts that cover it
BlockPairs pairs;
BlockFilter filter;
char units[1 << 16]; // more than the longest input
// match_line's own units: the line's units above stay what the block test
// below reads.
char decided_units[1 << 16];
ScanScratch scratch;
char block[filter_block_max];

struct Filtering {
    filter_detail::Kernel kernel;
    filter_detail::StreamMaker stream_maker;
    filter_detail::PieceFinder piece_finder;
    KernelForm form;
};

struct Batching {
    batch_detail::Kernel kernel;
    KernelForm form;
};

const Batching batchings[] = {
    {batch_detail::distances_portable, KernelForm::portable},
    {batch_detail::distances_128, KernelForm::v128},
    {batch_detail::distances_avx2, KernelForm::avx2},
};

const Filtering filterings[] = {
    {filter_detail::mark_portable, filter_detail::make_stream_portable,
     filter_detail::find_pieces_portable, KernelForm::portable},
    {filter_detail::mark_128, filter_detail::make_stream_128, filter_detail::find_pieces_128,
     KernelForm::v128},
    {filter_detail::mark_avx2, filter_detail::make_stream_avx2, filter_detail::find_pieces_avx2,
     KernelForm::avx2},
};

// The line, with its line feed, as often as it takes to fill `size` bytes
// (and at least once): the kernels' striped paths need long blocks. Each
// copy is checked, under the filter's plan in `planned`, with the automaton
// run over the whole block and only around the pieces found.
void check_filter(std::string_view line, bool reported, int size, const Pattern& planned) {
    const int copy = static_cast<int>(line.size()) + 1;
    const int copies = std::max(1, size / copy);
    if (copies * copy > filter_block_max)
        return;
    for (int c = 0; c < copies; ++c) {
        std::memcpy(block + c * copy, line.data(), line.size());
        block[c * copy + copy - 1] = '\n';
    }
    const Restore kept(match_kernels);
    for (const Filtering& f : filterings) {
        if (!can_run(f.form))
            continue;
        match_kernels.mark = f.kernel;
        match_kernels.make_stream = f.stream_maker;
        match_kernels.find_pieces = f.piece_finder;
        // The automaton alone; pieces first; pieces planned, then looked at
        // again as the first stretch is marked, as the program does, and
        // given up where they do not pay.
        for (const int pieces : {0, 1, 2}) {
            match_kernels.pieces_always = pieces != 0;
            filter.pieces.key.made = false; // planned again, under the setting
            if (pieces == 2) {
                filter_detail::plan_pieces(filter.pieces, planned,
                                           reinterpret_cast<const unsigned char*>(block),
                                           copies * copy, filter.piece_bits, filter.piece_need);
                match_kernels.pieces_always = false;
                filter.pieces.next_review = 1;
                filter.pieces_age = 0;
            }
            start_filter(filter);
            for (int c = 0; c < copies; ++c) {
                const bool may = filter_may_match(filter, block, copies * copy, c * copy,
                                                  c * copy + copy - 1, planned);
                check(may || !reported, "the block filter turned down a line that is reported");
            }
        }
        // The automaton's one part at each place it may take, as a count on a
        // block may move it.
        match_kernels.pieces_always = false;
        filter.pieces.key.made = false;
        for (int first = 0; first < filter_detail::part_places(planned); ++first) {
            filter_detail::place_part(filter, planned, first);
            start_filter(filter);
            for (int c = 0; c < copies; ++c) {
                const bool may = filter_may_match(filter, block, copies * copy, c * copy,
                                                  c * copy + copy - 1, planned);
                check(may || !reported,
                      "the block filter turned down a reported line, its part moved");
            }
        }
        filter.plan_key.made = false;
        filter.plan_own = false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // The scan and the reference read units, where some bytes are letters of
    // their own.
    static const reference::OwnLetters unit_letters([] {
        std::array<int, 256> letters{};
        for (int c = 0; c < 256; ++c)
            if (is_own_unit(static_cast<unsigned char>(c)))
                letters[static_cast<size_t>(c)] = c;
        return letters;
    }());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    if (split == std::string_view::npos)
        return 0;
    const std::string_view text =
        up_to_zero(input.substr(0, std::min<size_t>(split, pattern_text_max)));
    const std::string_view line = up_to_zero(input.substr(split + 1));

    prepare_pattern(pattern, text.data(), static_cast<int>(text.size()));
    const std::string_view scanned(pattern.text, static_cast<size_t>(pattern.length));
    const reference::Prepared prepared = reference::prepare(scanned);
    check(pattern.signature == prepared.signature, "signature");
    check(pattern.signature_gate == prepared.signature_gate, "signature gate");
    check(pattern.error_limit == prepared.error_limit, "error limit");

    const int length = static_cast<int>(line.size());
    const size_t exact = line.find(text);
    const int hit = exact == std::string_view::npos ? -1 : static_cast<int>(exact);
    check(find_text(line.data(), length, pattern) == hit, "exact test");
    if (length == 0 || text.empty())
        return 0;

    // The line as the scan sees it.
    const int unit_length = utf8_units(line.data(), length, pattern.units, units);
    const int remapped = unit_length >= 0 ? unit_length : cp437_units(line.data(), length, units);
    const std::string_view view =
        remapped >= 0 ? std::string_view(units, static_cast<size_t>(remapped)) : line;
    const int view_length = static_cast<int>(view.size());
    const int found = scan_windows(view.data(), view_length, pattern, scratch);
    check(found >= -1 && found < view_length, "position outside the line");
    check(found < 0 || view[static_cast<size_t>(found)] != ' ', "a window starts at a space");
    if (scanned.size() <= reference_text_max && view.size() <= reference_line_max)
        check(found == reference::scan(view, scanned), "scan differs from the plain scan");
    else if (view.size() <= table_line_max)
        check(found == reference::scan(view, scanned, true), "scan differs from the table scan");
    // Each batch kernel, on its own, gives the scan the same answer.
    {
        const Restore kept(match_kernels);
        for (const Batching& b : batchings) {
            if (!can_run(b.form))
                continue;
            match_kernels.distances = b.kernel;
            check(scan_windows(view.data(), view_length, pattern, scratch) == found,
                  "batch kernels disagree");
        }
    }

    const LineMatch decided = match_line(line.data(), length, decided_units, pattern, scratch);
    check(decided.utf8 == (unit_length >= 0), "UTF-8 decision");
    check(decided.position == (hit < 0        ? found
                               : decided.utf8 ? utf8_index(line.data(), hit)
                                              : hit),
          "line decision");

    const bool reported = decided.position >= 0;
    check_filter(line, reported, 1, pattern);
    check_filter(line, reported, 3000, pattern);
    // Where the text gets fewer stretches than the parts that cover it, the
    // plan of those parts must hold too.
    parts_pattern = pattern;
    filter_detail::plan_in_parts(parts_pattern);
    if (parts_pattern.filter_parts != pattern.filter_parts)
        check_filter(line, reported, 3000, parts_pattern);

    if (view_length > filter_block_max)
        return 0;
    start_block(pairs);
    if (!block_may_match(pairs, view.data(), view_length, 0, view_length, pattern))
        check(found < 0, "the block test turned down a line the scan accepts");
    return 0;
}
