// The directory search's sort of a folder's names in their store.
#pragma once

namespace dos {

// Sorts the `count` marks that are the last ints of `store` (`store_ints`
// long) into bytewise order of their names, as strcmp tells it. A mark is
// twice the offset of its zero-terminated name in the store, plus one bit of
// its own; the names lie at the store's start, with 8 bytes after the last
// that may be read. Takes no room of the store beyond the marks.
void sort_marks(int* store, int store_ints, int count);

} // namespace dos
