// Raw anchors: the filter's look at the bytes of a block as they are, before
// any stream is made. A window within k class edits of the text holds one of
// any k + 1 stretches of it that do not overlap exactly, class for class
// (pieces.h). Where each stretch chosen has a character with few byte forms
// (every code point that folds to its letter of its own: the kana of both
// kinds, half width, voiced or not), a line without any of those forms holds
// no such window, and no exact occurrence either. A line of code page 437
// (broken UTF-8) never holds a letter of its own at all. So only the few
// characters around the forms found are read, and no stream is made.
#pragma once

#include <cstdint>
#include <cstring>

#include "match/filter/plan_key.h"
#include "match/pattern.h"

// Longest text the raw anchors serve, in characters.
constexpr int raw_text_max = 16;

// Most pieces: one more than the edits of a text of raw_text_max characters.
constexpr int raw_pieces_max = raw_text_max / 6 + 2;

// Most forms of the anchors of all the pieces, in two sets of eight.
constexpr int raw_table_forms = 16;

// Bytes of a form the finder looks at by their nibbles: from its second on
// where every form has three or more (the lead of kana and kanji tells
// little), else from its first.
constexpr int raw_looked_bytes = 2;

// The pieces chosen for one text and the tables of their anchors' forms.
struct RawPlan {
    PlanKey key; // what it was made for; until made, nothing else is meaningful
    int count;   // pieces, 0 when the raw anchors are not used
    int first[raw_pieces_max];
    int length_of[raw_pieces_max];
    int anchor[raw_pieces_max]; // the index in the text of each piece's anchor
    // The forms of the anchors, each with its piece.
    int forms;
    int piece_of[raw_table_forms];
    unsigned char form_length[raw_table_forms];
    unsigned char form_bytes[raw_table_forms][utf8_char_max];
    // Where in the exact text the character of each form's anchor starts,
    // when its bytes there are the form's; else -1.
    int exact_at[raw_table_forms];
    // Bit f % 8 of low[f / 8][k][n] & high[f / 8][k][m] is set when form f
    // may have, as its byte looked_from + k, a byte with low nibble n and
    // high nibble m (every bit where the form is shorter).
    int looked_from;
    unsigned char low[2][raw_looked_bytes][16];
    unsigned char high[2][raw_looked_bytes][16];
    // The forms of the character after each piece's anchor, within the
    // piece: each as its bytes in a word read from memory, with a mask of
    // those bytes. None where the anchor ends its piece or that character
    // has no forms: most forms found there then are turned down by a look
    // at the bytes after them.
    int next_forms[raw_pieces_max];
    std::uint32_t next_word[raw_pieces_max][raw_forms_max];
    std::uint32_t next_mask[raw_pieces_max][raw_forms_max];
    // Each form's bytes as a word read from memory, with a mask of them:
    // a form found is compared in one step.
    std::uint32_t form_word[raw_table_forms];
    std::uint32_t form_mask[raw_table_forms];
};

// What the filter keeps for the raw anchors: the plan, whether the block now
// read uses it, and what the stretch now marked has found.
struct RawFilter {
    RawPlan plan;
    int age;     // blocks since the plan was made
    int decided; // 0: the block is not yet decided on; 1 off; 2 on
    int done;    // where the marks of the stretch now marked start
    // Where the line ends (its line feed, or the block's end) of the last
    // form whose windows were marked in the stretch now marked, or -1.
    int line_end;
    // Whether the finder's last look found forms thick (in one vector of
    // eight or more): it then looks at vectors in batches (raw_anchors_body.h).
    bool thick;
};

namespace filter_detail {

// Part of prepare_pattern: the forms of each character of the text
// (pattern.raw_forms), and whether the raw anchors may serve it at all.
void prepare_raw_forms(Pattern& pattern);

// Places of a sample kept for each character's forms, to count its pieces
// at; a character found more often is too common an anchor to count them.
constexpr int raw_kept_max = 512;

// Part of plan_raw_anchors: the places of sample[0, size) where a form of
// character i of the text starts, as hits[i] (-1 for a character without
// forms), the first raw_kept_max of them in kept[i], in increasing order.
// hits and kept hold pattern.length entries.
void count_raw_forms(const Pattern& pattern, const unsigned char* sample, int size, long* hits,
                     int (*kept)[raw_kept_max]);

// Makes the plan for `pattern` from counting its characters' forms and its
// pieces in sample[0, size): the k + 1 pieces that cost least to find and to
// read around, or none where the text does not allow them or the sample says
// the stream is cheaper. The choice changes only the time, never a line let
// through that the scan reports.
void plan_raw_anchors(RawPlan& plan, const Pattern& pattern, const unsigned char* sample, int size);

// Whether piece `piece` of plan lies, class for class, around the form of
// its anchor that starts at block[q, size); then [start, end) holds it.
bool raw_piece_at(const unsigned char* block, int size, int q, int piece, const RawPlan& plan,
                  const Pattern& pattern, int& start, int& end);

// Looks at the piece of form `form` of the plan found at block[q, ...):
// where the piece lies there, class for class, and the characters of its
// windows hold a stretch within the text's edits of it, sets the marks (in
// `marks`, from raw.done on) of those windows' bytes. Every byte it reads
// lies in block[0, size). Where the exact text lies around the form, as
// its line then holds it, only the text's bytes are marked, without a look
// at the characters around. Called for forms in the order of q: once a
// form of a line has marks set, a later form before raw.line_end is passed
// over, since a line holding a form is never ASCII, and the block search
// asks of such a line only whether any cell of it is marked.
void raw_hit(RawFilter& raw, const unsigned char* block, int size, int q, int form,
             const Pattern& pattern, std::uint8_t* marks);

// Calls raw_hit for every place in block[from, to) that starts a form of
// the plan's anchors (form bytes all below `to`), and for some more that the
// forms' tables let through. to <= size.
using RawFinder = void (*)(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                           const Pattern& pattern, std::uint8_t* marks);

// Byte by byte, the reference of the others.
void find_raw_portable(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                       const Pattern& pattern, std::uint8_t* marks);

// 16 bytes at a time; only where can_run(KernelForm::v128).
void find_raw_128(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                  const Pattern& pattern, std::uint8_t* marks);

// 32 bytes at a time; only where can_run(KernelForm::avx2).
void find_raw_avx2(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                   const Pattern& pattern, std::uint8_t* marks);

// Whether form f of plan starts at block[q, to).
inline bool raw_form_at(const RawPlan& plan, const unsigned char* block, int q, int to, int f) {
    if (q + static_cast<int>(sizeof(std::uint32_t)) <= to) {
        std::uint32_t word = 0;
        std::memcpy(&word, block + q, sizeof word);
        return (word & plan.form_mask[f]) == plan.form_word[f];
    }
    const int n = plan.form_length[f];
    if (q + n > to)
        return false;
    for (int k = 0; k < n; ++k)
        if (block[q + k] != plan.form_bytes[f][k])
            return false;
    return true;
}

// The forms that start at block[q, to), found byte by byte: raw_hit for each.
inline void raw_hits_at(RawFilter& raw, const unsigned char* block, int q, int to, int size,
                        const Pattern& pattern, std::uint8_t* marks) {
    for (int f = 0; f < raw.plan.forms; ++f)
        if (raw_form_at(raw.plan, block, q, to, f))
            raw_hit(raw, block, size, q, f, pattern, marks);
}

} // namespace filter_detail

struct BlockFilter;

// Marks block[done, ahead') as filter_mark would (see filter.h), ahead' being
// the end of the line that holds ahead - 1, by the raw anchors alone: makes
// the plan where it is not made for `pattern`, decides at the first call of
// a block whether the block uses it, and returns ahead', or -1 (having
// marked nothing) when it does not.
int mark_around_raw_anchors(BlockFilter& filter, const unsigned char* block, int size, int done,
                            int ahead, const Pattern& pattern);
