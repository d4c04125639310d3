// The directory search: wildcards matched against a directory's entries,
// which are handed out in bytewise order of their names from a fixed store,
// each known as a file or a directory by its entry's type; and a name without
// wildcards handed out as it is, for open_text to find what it names.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/host.h"
#include "dos/name_sort.h"
#include "dos/wild_match.h"

namespace dos {

namespace {

bool has_wildcards(const char* s) {
    return std::strpbrk(s, "*?") != nullptr;
}

enum class EntryKind { other, file, directory, pipe };

EntryKind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    if (S_ISDIR(st.st_mode))
        return EntryKind::directory;
    if (S_ISFIFO(st.st_mode))
        return EntryKind::pipe;
    return EntryKind::other;
}

bool listed(EntryKind kind, const char* name, unsigned mask) {
    if (kind == EntryKind::other)
        return false;
    if (kind == EntryKind::directory && (mask & attribute_directory) == 0)
        return false;
    if (kind == EntryKind::pipe && (mask & attribute_pipe) == 0)
        return false;
    // A name with a backslash has no DOS form: opened through one, it would
    // name some other path.
    if (std::strchr(name, '\\') != nullptr)
        return false;
    return name[0] != '.' || (mask & attribute_hidden) != 0;
}

// One directory search. Entries are handed out in bytewise order of their
// names from a fixed store: each pass over the directory keeps the smallest
// names after the last one handed out; when they do not all fit, the larger
// half is dropped and a later pass takes them up again. A name takes its
// bytes, its terminator and a 4-byte mark in the store (name_store_bytes), so
// a folder whose names fit it is read once, and a larger one once for every
// half a store of names at most: 50,000 names of 40 bytes, or 200,000 of 7,
// are read in one pass. Only the pages a search fills are ever touched.
constexpr int store_ints = name_store_bytes / 4;

struct Search {
    bool open = false; // a search with wildcards is open
    int directory = 0; // its folder's descriptor, while open
    unsigned mask = 0;
    char pattern[name_max + 1] = {};
    WildPlan plan = {};             // of `pattern`
    char cursor[name_max + 1] = {}; // last name of the pass before; valid if has_cursor
    bool has_cursor = false;
    char ceiling[name_max + 1] = {}; // names from here on wait for a later pass
    bool has_ceiling = false;
    // The batch's names, zero-terminated, from the store's start, with room
    // for name_less to read 8 bytes past the last one; and at its end, the
    // batch's marks, one int for each name: twice its offset in the store,
    // plus one for a directory. The marks are the store's last `count` ints,
    // so the names and the marks share what is free between them.
    alignas(8) int store[store_ints] = {};
    int used = 0;  // bytes of names at the store's start
    int count = 0; // names in the batch
    int next = 0;  // next batch name to hand out; next <= count
    // Whether the batch's names keep their listing indices (a watched pass
    // that dropped none).
    bool indexed = false;
};

// Zero at the start, so that the record takes no room in the program's file.
constinit Search search{};
int passes = 0;
bool types_ignored = false; // for tests: every entry's type looked up
const ListingWatch* watch = nullptr;

// The listing index of a name is the number of the batch's names before it
// in the store, where they lie in the order they were listed: a bit for the
// start of each name, at half its offset (a name takes 2 bytes at least), and
// for each word of bits the names that start in the words before it. Once
// sorted, the batch's listing indices in its order, read as each name is
// handed out. Kept only for a watched pass, and touched only as far as its
// names reach.
constexpr int start_words = name_store_bytes / 2 / 64 + 1;
std::uint64_t name_starts[start_words];
int starts_before[start_words];
int start_words_used = 0;                    // words that may hold a bit
int listing_order[name_store_bytes / 6 + 1]; // a name takes 6 bytes at least

void mark_name_start(int offset) {
    const int bit = offset / 2;
    name_starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
    start_words_used = std::max(start_words_used, bit / 64 + 1);
}

int listing_index_of(int mark) {
    const int bit = (mark >> 1) / 2;
    const std::uint64_t below = (std::uint64_t{1} << (bit % 64)) - 1;
    return starts_before[bit / 64] + __builtin_popcountll(name_starts[bit / 64] & below);
}

char* names() {
    return reinterpret_cast<char*>(search.store);
}

// The batch's marks, [0, count).
int* marks() {
    return search.store + store_ints - search.count;
}

const char* name_of(int mark) {
    return names() + (mark >> 1);
}

const char* batch_name(int i) {
    return name_of(marks()[i]);
}

void sort_batch() {
    sort_marks(search.store, store_ints, search.count);
}

// Sets listing_order for the sorted batch: in one loop, whose reads of the
// bits do not wait for each other, rather than one at each hand-out.
void order_listing_indices() {
    int before = 0;
    for (int i = 0; i < start_words_used; ++i) {
        starts_before[i] = before;
        before += __builtin_popcountll(name_starts[i]);
    }
    const int* batch = marks();
    for (int i = 0; i < search.count; ++i)
        listing_order[i] = listing_index_of(batch[i]);
}

// Keeps the smaller half of the batch; the rest waits for the next pass. The
// names kept move down in the store in the order they lie there, so that
// none overwrites another before it has moved; their marks then move to the
// store's end.
void drop_larger_half() {
    search.indexed = false; // the names move: their offsets no longer tell it
    sort_batch();
    int* batch = marks();
    const int keep = search.count / 2;
    std::strcpy(search.ceiling, name_of(batch[keep]));
    search.has_ceiling = true;
    std::sort(batch, batch + keep);
    int used = 0;
    for (int i = 0; i < keep; ++i) {
        const char* name = name_of(batch[i]);
        const int size = static_cast<int>(std::strlen(name)) + 1;
        std::memmove(names() + used, name, static_cast<size_t>(size));
        batch[i] = used * 2 + (batch[i] & 1);
        used += size;
    }
    std::memmove(search.store + store_ints - keep, batch, sizeof(int) * static_cast<size_t>(keep));
    search.used = used;
    search.count = keep;
}

// Adds the name to the batch; false when it waits for a later pass.
bool add_to_batch(const char* name, EntryKind kind) {
    const int size = static_cast<int>(std::strlen(name)) + 1;
    const auto fits = [size] {
        return search.used + size + 8 + 4 * (search.count + 1) <= 4 * store_ints;
    };
    if (!fits()) {
        drop_larger_half();
        if (std::strcmp(name, search.ceiling) >= 0)
            return false;
    }
    std::memcpy(names() + search.used, name, static_cast<size_t>(size));
    ++search.count;
    marks()[0] = search.used * 2 + (kind == EntryKind::directory ? 1 : 0);
    if (search.indexed)
        mark_name_start(search.used);
    search.used += size;
    return true;
}

// What an entry is, from the type the directory gives; looked up, links
// followed, only where it gives none or a link.
EntryKind entry_kind(const dirent64* entry) {
    const int type = types_ignored ? static_cast<int>(DT_UNKNOWN) : entry->d_type;
    switch (type) {
    case DT_REG:
        return EntryKind::file;
    case DT_DIR:
        return EntryKind::directory;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(search.directory, entry->d_name, &st, 0) != 0)
            return EntryKind::other; // a dangling link
        return kind_of(st);
    }
    default:
        return EntryKind::other;
    }
}

// The directory's entries as the host reads them out, many at a call: a
// folder of 50,000 names takes some 70 calls. A larger buffer does not read
// a folder faster; the host's own work for each entry is most of a pass.
constexpr int listing_bytes = 32 * 1024;
alignas(8) char listing[listing_bytes];

// Reads the next entries of the directory into `listing`: their bytes, 0 at
// its end, -1 on an error other than an interruption.
long next_entries() {
    long got;
    do {
        got = ::getdents64(search.directory, listing, listing_bytes);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Adds the entry to the batch when the search lists it.
void take_entry(const dirent64* entry) {
    const char* name = entry->d_name;
    if (!wild_match_planned(search.plan, search.pattern, name))
        return;
    if (search.has_cursor && std::strcmp(name, search.cursor) <= 0)
        return;
    if (search.has_ceiling && std::strcmp(name, search.ceiling) >= 0)
        return;
    const EntryKind kind = entry_kind(entry);
    if (!listed(kind, name, search.mask))
        return;
    // Only a type the entry gives is told: it is read again at the open.
    const bool plain_file = kind == EntryKind::file && entry->d_type == DT_REG && !types_ignored;
    if (add_to_batch(name, kind) && plain_file && search.indexed)
        watch->listed(watch->context, search.count - 1, name);
}

// One pass over the directory; leaves the batch sorted, from its start.
void collect_batch() {
    search.count = 0;
    search.used = 0;
    search.next = 0;
    search.has_ceiling = false;
    ++passes;
    std::fill(name_starts, name_starts + start_words_used, 0);
    start_words_used = 0;
    search.indexed = watch != nullptr;
    if (watch != nullptr)
        watch->begin(watch->context, search.directory);
    ::lseek(search.directory, 0, SEEK_SET);
    // A read error ends the pass like the directory's end.
    for (long got; (got = next_entries()) > 0;)
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
            at += entry->d_reclen;
            take_entry(entry);
        }
    sort_batch();
    if (search.indexed)
        order_listing_indices();
    if (watch != nullptr)
        watch->end(watch->context);
}

void end_search() {
    if (search.open)
        ::close(search.directory);
    search.open = false;
    search.count = 0;
    search.next = 0;
    search.indexed = false;
}

int hand_out(FindRecord* record) {
    if (search.next == search.count && search.has_ceiling && search.open) {
        // The next pass takes up the names after the last one handed out.
        if (search.count > 0) {
            std::strcpy(search.cursor, batch_name(search.count - 1));
            search.has_cursor = true;
        }
        collect_batch();
    }
    if (search.next == search.count) {
        end_search();
        return 1;
    }
    // The names lie in the store in the order the directory gave them, so
    // each one handed out is read from wherever it lies: those a few places
    // on are fetched meanwhile.
    constexpr int fetch_ahead = 8;
    if (search.next + fetch_ahead < search.count)
        __builtin_prefetch(batch_name(search.next + fetch_ahead));
    std::strcpy(record->name, batch_name(search.next));
    record->attribute = (marks()[search.next] & 1) != 0 ? attribute_directory : 0;
    ++search.next;
    return 0;
}

} // namespace

int find_first(const char* path, unsigned mask, FindRecord* record) {
    end_search();
    const char* last = path + std::strlen(path);
    while (last > path && !is_separator(last[-1]))
        --last;
    int last_length = static_cast<int>(std::strlen(last));
    if (last_length == 0 || last_length > name_max)
        return 1;

    char folder[host_path_max];
    int folder_length = static_cast<int>(last - path);
    if (folder_length >= host_path_max)
        return 1;
    std::memcpy(folder, path, static_cast<size_t>(folder_length));
    folder[folder_length] = '\0';
    char host[host_path_max];
    if (!host_path(folder, host, host_path_max))
        return 1;

    if (!has_wildcards(last)) {
        // Not looked at here: a shell may hand over thousands of such names,
        // and the open that finds what each is can be made on any thread.
        if (!listed(EntryKind::file, last, mask))
            return 1;
        std::strcpy(record->name, last);
        record->attribute = attribute_named | (mask & (attribute_pipe | attribute_directory));
        return 0;
    }

    search.directory = robust_openat(AT_FDCWD, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (search.directory < 0)
        return 1;
    search.open = true;
    // A wildcard never lists a pipe: nothing may wait on an entry the user
    // did not name.
    search.mask = mask & ~attribute_pipe;
    std::strcpy(search.pattern, last);
    search.plan = plan_wild(search.pattern);
    search.has_cursor = false;
    collect_batch();
    return hand_out(record);
}

int find_next(FindRecord* record) {
    if (!search.open)
        return 1;
    return hand_out(record);
}

int directory_passes() {
    return passes;
}

void ignore_entry_types(bool ignore) {
    types_ignored = ignore;
}

void watch_listings(const ListingWatch* w) {
    watch = w;
}

int listing_index() {
    return search.indexed && search.next > 0 ? listing_order[search.next - 1] : -1;
}

} // namespace dos
