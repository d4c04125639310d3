// The directory search: wildcards matched against a directory's entries,
// which are handed out in bytewise order of their names from fixed arenas,
// and a name without wildcards looked up directly, the one way a named pipe
// is listed.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

bool has_wildcards(const char* s) {
    return std::strpbrk(s, "*?") != nullptr;
}

unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u | 0x20) : u;
}

// `*` any run, `?` exactly one, letter case ignored; the pattern is the first
// `pattern_length` bytes of `pattern`. Backtracks to the last star only, which
// is enough for this language.
bool wild_match_n(const char* pattern, int pattern_length, const char* name) {
    int p = 0;
    int star = -1;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (p < pattern_length && pattern[p] == '*') {
            star = p++;
            resume = name;
        } else if (p < pattern_length && (pattern[p] == '?' || fold(pattern[p]) == fold(*name))) {
            ++p;
            ++name;
        } else if (star >= 0) {
            p = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern_length && pattern[p] == '*')
        ++p;
    return p == pattern_length;
}

bool wild_match(const char* pattern, const char* name) {
    if (name[0] == '.' && pattern[0] != '.')
        return false;
    int length = static_cast<int>(std::strlen(pattern));
    if (wild_match_n(pattern, length, name))
        return true;
    // "NAME.*" also takes NAME without any extension, so "*.*" is every name.
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           std::strchr(name, '.') == nullptr && wild_match_n(pattern, length - 2, name);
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
// names from a fixed arena: each pass over the directory keeps the smallest
// names after the last one handed out; when they do not all fit, the larger
// half is dropped and a later pass takes them up again. So a directory of up
// to 100,000 names (of 20 bytes on average) is read once, and a larger one
// at most once for every 50,000 names. Only the pages a search fills are
// ever touched.
constexpr int arena_bytes = 2 * 1024 * 1024;
constexpr int arena_entries = 100000;

struct Search {
    DIR* directory = nullptr;
    unsigned mask = 0;
    char pattern[name_max + 1] = {};
    char cursor[name_max + 1] = {}; // last name handed out; valid if has_cursor
    bool has_cursor = false;
    char ceiling[name_max + 1] = {}; // names from here on wait for a later pass
    bool has_ceiling = false;
    char arena[arena_bytes] = {};
    int used = 0;                    // bytes of the arena in use
    int offsets[arena_entries] = {}; // batch names, as offsets into the arena
    int count = 0;                   // names in the batch
    int next = 0;                    // next batch name to hand out; next <= count
};

constinit Search search{};
int passes = 0;

const char* batch_name(int i) {
    return search.arena + search.offsets[i];
}

void sort_batch() {
    const char* base = search.arena;
    std::sort(search.offsets, search.offsets + search.count,
              [base](int a, int b) { return std::strcmp(base + a, base + b) < 0; });
}

// Keeps the smaller half of the batch; the rest waits for the next pass. The
// names kept move down in the arena in the order they lie there, so that
// none overwrites another before it has moved.
void drop_larger_half() {
    sort_batch();
    const int keep = search.count / 2;
    std::strcpy(search.ceiling, batch_name(keep));
    search.has_ceiling = true;
    std::sort(search.offsets, search.offsets + keep);
    int used = 0;
    for (int i = 0; i < keep; ++i) {
        const char* name = batch_name(i);
        const int size = static_cast<int>(std::strlen(name)) + 1;
        std::memmove(search.arena + used, name, static_cast<size_t>(size));
        search.offsets[i] = used;
        used += size;
    }
    search.used = used;
    search.count = keep;
}

void add_to_batch(const char* name) {
    int size = static_cast<int>(std::strlen(name)) + 1;
    if (search.count == arena_entries || search.used + size > arena_bytes) {
        drop_larger_half();
        if (std::strcmp(name, search.ceiling) >= 0)
            return;
    }
    std::memcpy(search.arena + search.used, name, static_cast<size_t>(size));
    search.offsets[search.count++] = search.used;
    search.used += size;
}

// What the host path `host` names. A regular file, and a pipe when `mask`
// lists one, is opened on the way and kept for open_text of `dos_path`, the
// walk's next step: one open and one fstat per name, where a stat first would
// make three calls. The open does not wait, not even for a pipe's writer.
EntryKind look_up(const char* host, const char* dos_path, unsigned mask) {
    struct stat st;
    const int fd = open_for_reading(host);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return EntryKind::other; // nothing there, or a dangling link
        // Not to be read by this user, or not to be opened at all, as a
        // socket: what it is still decides whether it is listed.
        return ::stat(host, &st) == 0 ? kind_of(st) : EntryKind::other;
    }
    const EntryKind kind = ::fstat(fd, &st) == 0 ? kind_of(st) : EntryKind::other;
    if (kind == EntryKind::file)
        keep_for_open_text(dos_path, fd, st.st_size, false);
    else if (kind == EntryKind::pipe && (mask & attribute_pipe) != 0)
        keep_for_open_text(dos_path, fd, 0, true);
    else
        ::close(fd);
    return kind;
}

EntryKind entry_kind(const dirent* entry) {
    switch (entry->d_type) {
    case DT_REG:
        return EntryKind::file;
    case DT_DIR:
        return EntryKind::directory;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(search.directory), entry->d_name, &st, 0) != 0)
            return EntryKind::other; // a dangling link
        return kind_of(st);
    }
    default:
        return EntryKind::other;
    }
}

// One pass over the directory; leaves the batch sorted, from its start.
void collect_batch() {
    search.count = 0;
    search.used = 0;
    search.next = 0;
    search.has_ceiling = false;
    ++passes;
    ::rewinddir(search.directory);
    // A read error ends the pass like the directory's end.
    while (const dirent* entry = ::readdir(search.directory)) {
        const char* name = entry->d_name;
        if (!wild_match(search.pattern, name))
            continue;
        if (search.has_cursor && std::strcmp(name, search.cursor) <= 0)
            continue;
        if (search.has_ceiling && std::strcmp(name, search.ceiling) >= 0)
            continue;
        if (!listed(entry_kind(entry), name, search.mask))
            continue;
        add_to_batch(name);
    }
    sort_batch();
}

void end_search() {
    if (search.directory != nullptr)
        ::closedir(search.directory);
    search.directory = nullptr;
    search.count = 0;
    search.next = 0;
}

int hand_out(FindRecord* record) {
    if (search.next == search.count && search.has_ceiling && search.directory != nullptr) {
        search.has_cursor = true;
        collect_batch();
    }
    if (search.next == search.count) {
        end_search();
        return 1;
    }
    std::strcpy(record->name, batch_name(search.next));
    record->attribute = 0;
    std::strcpy(search.cursor, record->name);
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
        // Looked up directly: a shell may hand over thousands of such names.
        char entry[host_path_max];
        int length = static_cast<int>(std::strlen(host));
        const bool joint = host[length - 1] != '/';
        if (length + joint + last_length >= host_path_max)
            return 1;
        std::memcpy(entry, host, static_cast<size_t>(length));
        if (joint)
            entry[length++] = '/';
        std::memcpy(entry + length, last, static_cast<size_t>(last_length) + 1);
        const EntryKind kind = look_up(entry, path, mask);
        if (!listed(kind, last, mask))
            return 1;
        std::strcpy(record->name, last);
        record->attribute = kind == EntryKind::pipe ? attribute_pipe : 0;
        return 0;
    }

    search.directory = ::opendir(host);
    if (search.directory == nullptr)
        return 1;
    // A wildcard never lists a pipe: nothing may wait on an entry the user
    // did not name.
    search.mask = mask & ~attribute_pipe;
    std::strcpy(search.pattern, last);
    search.has_cursor = false;
    collect_batch();
    return hand_out(record);
}

int find_next(FindRecord* record) {
    if (search.directory == nullptr)
        return 1;
    return hand_out(record);
}

int directory_passes() {
    return passes;
}

} // namespace dos
