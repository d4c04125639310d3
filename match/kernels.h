// The matcher's kernels: which forms the build and the processor run, and
// the one record of the kernels the search calls.
#pragma once

#include "match/filter/filter.h"
#include "match/lines/plain_lines.h"
#include "match/lines/quiet_count.h"
#include "match/scan/batch.h"
#include "match/vec/forms.h"

// The widest form the build has (see TOLVAR_ISA) and the processor runs. The
// processor is asked once, as the program starts.
KernelForm widest_form();

// True when the build has `form` and the processor runs it: form is no
// wider than widest_form(). Always true for the portable form.
bool can_run(KernelForm form);

// True when the processor has a population count instruction, as every
// one with AVX2 and every arm64 one does.
bool has_popcount();

// The kernels the search calls, all of one form unless a test sets one.
struct MatchKernels {
    filter_detail::Kernel mark;                       // the filter's automaton
    filter_detail::StreamMaker make_stream;           // the filter's stream of a block
    batch_detail::Kernel distances;                   // the window distances of a batch
    void (*load_ahead)(PlainLines& lines, int count); // the masks of the lines read ahead
    filter_detail::PieceFinder find_pieces;           // the pieces of a long text
    // The count of whole quiet chunks (quiet_count.h).
    void (*quiet_chunks)(QuietCount& q, PlainLines& lines, const BlockFilter& filter, int line_max,
                         int first);
    // False in the program. Tests set it so that every text with pieces to
    // find gets them, whatever they cost, on any block and any sample (two of
    // k + 2 for a text of odd length where it has them, pieces.h), and every
    // text the raw anchors serve gets those.
    bool pieces_always;
    filter_detail::RawFinder find_raw; // the forms of the raw anchors (raw_anchors.h)
    // The work on a line that holds the text exactly: the exact test
    // (find_text in exact.h), the index of the character at a byte of a
    // UTF-8 line (utf8_text_index in utf8.h), and where a character of its
    // excerpt starts (utf8_offset).
    int (*find_text)(const char* text, int size, const Pattern& pattern);
    int (*text_index)(const char* text, int length, int offset);
    int (*text_offset)(const char* text, int length, int index);
    void (*copy_shown)(char* to, const char* line, int size); // the excerpt (line.h)
};

// The kernels of `form`; only where can_run(form).
MatchKernels match_kernels_of(KernelForm form);

// The kernels the search calls: the portable ones until the program sets
// them as it starts (run/main.cpp), before any thread reads them. A test
// that sets them puts back what was there.
extern MatchKernels match_kernels;
