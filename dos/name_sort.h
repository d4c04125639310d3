// The directory search's sort of a folder's names in their store.
#pragma once

namespace dos {

// Sorts the `count` marks that are the last ints of `store` (`store_ints`
// long) into bytewise order of their names, as strcmp tells it. A mark is
// twice the offset of its zero-terminated name in the store, plus one bit of
// its own; the names lie in the store's first `used` bytes, with 8 bytes
// after the last that may be read. Takes for keys as much of the room
// between the names and the marks as the marks take, when there is as much.
void sort_marks(int* store, int store_ints, int used, int count);

} // namespace dos
