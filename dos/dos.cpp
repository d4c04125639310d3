// The DOS services on POSIX. This is the only file of the program that
// includes a system header; every host call and every errno is handled here.
#include "dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dos {

namespace {

constexpr int drive_c = 3;

// Room for a DOS path built from a full path and an entry name, and for its
// host form; the walk's own limits are far below it.
constexpr int host_path_max = 4096;

// --- System calls, each wrapped once -------------------------------------

int robust_open(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Bytes read, 0 at the end, -1 on an error other than an interruption.
long robust_read(int fd, void* buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to say anything
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

// --- Paths ------------------------------------------------------------------

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool has_drive(const char* path) {
    unsigned char c = static_cast<unsigned char>(path[0]);
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && path[1] == ':';
}

// Host form of a DOS path: the drive C: is the host's root. A bare "C:" and a
// path without separators after the drive stay relative to the current
// directory, as on DOS. Returns false if it does not fit or names another
// drive.
bool host_path(const char* dos_path, char* out, int size) {
    const char* p = dos_path;
    if (has_drive(p)) {
        if ((p[0] | 0x20) != 'c')
            return false;
        p += 2;
    }
    if (*p == '\0')
        p = ".";
    int n = 0;
    for (; *p != '\0'; ++p) {
        if (n + 1 >= size)
            return false;
        out[n++] = *p == '\\' ? '/' : *p;
    }
    out[n] = '\0';
    return true;
}

// --- Directory search -------------------------------------------------------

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

enum class EntryKind { other, file, directory };

EntryKind kind_of(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    if (S_ISDIR(st.st_mode))
        return EntryKind::directory;
    return EntryKind::other;
}

bool listed(EntryKind kind, const char* name, unsigned mask) {
    if (kind == EntryKind::other)
        return false;
    if (kind == EntryKind::directory && (mask & attribute_directory) == 0)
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
// half is dropped and a later pass takes them up again.
constexpr int arena_bytes = 128 * 1024;
constexpr int arena_entries = 4096;

struct Search {
    DIR* directory = nullptr;
    unsigned mask = 0;
    char pattern[name_max + 1] = {};
    char cursor[name_max + 1] = {}; // last name handed out; valid if has_cursor
    bool has_cursor = false;
    char ceiling[name_max + 1] = {}; // names from here on wait for a later pass
    bool has_ceiling = false;
    char arenas[2][arena_bytes] = {};
    int arena = 0;                   // which of the two arenas holds the batch
    int used = 0;                    // bytes of the arena in use
    int offsets[arena_entries] = {}; // batch names, as offsets into the arena
    int count = 0;                   // names in the batch
    int next = 0;                    // next batch name to hand out; next <= count
};

Search search;

const char* batch_name(int i) {
    return search.arenas[search.arena] + search.offsets[i];
}

void sort_batch() {
    const char* base = search.arenas[search.arena];
    std::sort(search.offsets, search.offsets + search.count,
              [base](int a, int b) { return std::strcmp(base + a, base + b) < 0; });
}

// Keeps the smaller half of the batch; the rest waits for the next pass.
void drop_larger_half() {
    sort_batch();
    int keep = search.count / 2;
    std::strcpy(search.ceiling, batch_name(keep));
    search.has_ceiling = true;
    char* target = search.arenas[1 - search.arena];
    int used = 0;
    for (int i = 0; i < keep; ++i) {
        const char* name = batch_name(i);
        int size = static_cast<int>(std::strlen(name)) + 1;
        std::memcpy(target + used, name, static_cast<size_t>(size));
        search.offsets[i] = used;
        used += size;
    }
    search.arena = 1 - search.arena;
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
    std::memcpy(search.arenas[search.arena] + search.used, name, static_cast<size_t>(size));
    search.offsets[search.count++] = search.used;
    search.used += size;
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
    std::strcpy(search.cursor, record->name);
    ++search.next;
    return 0;
}

// --- Keyboard ---------------------------------------------------------------

struct termios saved_modes;
volatile sig_atomic_t have_terminal = 0; // standard input is a terminal
volatile sig_atomic_t keyboard_on = 0;   // its modes are ours, to be put back

unsigned char pending[64];
int pending_start = 0; // first unread byte; pending_start <= pending_end
int pending_end = 0;

bool in_foreground() {
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Async-signal-safe: the signal handlers call it.
void enter_keyboard_mode() {
    if (!have_terminal || keyboard_on || !in_foreground())
        return;
    if (::tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return;
    struct termios modes = saved_modes;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0)
        keyboard_on = 1;
}

// Async-signal-safe: the signal handlers call it.
void leave_keyboard_mode() {
    if (keyboard_on)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    keyboard_on = 0;
}

void on_ending_signal(int signal_number) {
    int saved_errno = errno;
    leave_keyboard_mode();
    // SA_RESETHAND put the default action back; it ends the program once
    // this handler returns and unblocks the signal.
    ::raise(signal_number);
    errno = saved_errno;
}

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void on_stop_signal(int) {
    int saved_errno = errno;
    leave_keyboard_mode();
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP); // stops here until continued
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    // Where nothing can stop the program (its process group is orphaned)
    // the stop was dropped and no SIGCONT follows: the keyboard goes on.
    enter_keyboard_mode();
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    enter_keyboard_mode();
    errno = saved_errno;
}

// Number of bytes of the escape sequence at `p` (at most `n` bytes there).
int escape_sequence_length(const unsigned char* p, int n) {
    // An ESC right after ESC is the key pressed twice: presses pile up while
    // the console is slow, and each must still count.
    if (n < 2 || p[1] == 27)
        return 1;
    int i = 2;
    if (p[1] == '[') {
        while (i < n && p[i] >= 0x20 && p[i] <= 0x3F)
            ++i; // parameters and intermediates
        return i < n ? i + 1 : i;
    }
    if (p[1] == 'O')
        return n >= 3 ? 3 : 2;
    return 2; // an Alt combination
}

} // namespace

// --- Paths ------------------------------------------------------------------

char* full_path(char* out, const char* path, const char* base, int size) {
    char work[host_path_max];
    int n = 0;
    auto push = [&](const char* component, int length) {
        if (length == 0 || (length == 1 && component[0] == '.'))
            return true;
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            while (n > 0 && work[n - 1] != '\\')
                --n;
            if (n > 0)
                --n; // ".." at the root stays at the root
            return true;
        }
        if (n + 1 + length >= host_path_max)
            return false;
        work[n++] = '\\';
        std::memcpy(work + n, component, static_cast<size_t>(length));
        n += length;
        return true;
    };
    auto push_all = [&](const char* p) {
        while (*p != '\0') {
            while (is_separator(*p))
                ++p;
            const char* start = p;
            while (*p != '\0' && !is_separator(*p))
                ++p;
            if (!push(start, static_cast<int>(p - start)))
                return false;
        }
        return true;
    };

    if (path[0] == '\0')
        return nullptr; // names nothing, not the current directory
    const char* rest = path;
    if (has_drive(rest)) {
        if ((rest[0] | 0x20) != 'c')
            return nullptr;
        rest += 2;
    }
    if (!is_separator(rest[0])) {
        if (!has_drive(base) || !push_all(base + 2))
            return nullptr;
    }
    if (!push_all(rest))
        return nullptr;

    int length = n == 0 ? 3 : n + 2; // "C:\" alone for the root
    if (length + 1 > size)
        return nullptr;
    out[0] = 'C';
    out[1] = ':';
    if (n == 0) {
        out[2] = '\\';
        out[3] = '\0';
    } else {
        std::memcpy(out + 2, work, static_cast<size_t>(n));
        out[n + 2] = '\0';
    }
    return out;
}

char* current_directory(char* out, int size) {
    char host[host_path_max];
    if (::getcwd(host, sizeof host) == nullptr || host[0] != '/')
        return nullptr;
    int length = static_cast<int>(std::strlen(host));
    if (length + 3 > size)
        return nullptr;
    out[0] = 'C';
    out[1] = ':';
    for (int i = 0; i <= length; ++i)
        out[i + 2] = host[i] == '/' ? '\\' : host[i];
    return out;
}

void select_drive(int) {}

int current_drive() {
    return drive_c;
}

int change_directory(const char* path) {
    // The walk asks for the same directory over and over when a shell hands
    // it many names of one folder; only a new one costs a host call.
    static char current[host_path_max] = {};
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return 1;
    if (std::strcmp(host, ".") == 0)
        return 0;
    if (current[0] != '\0' && std::strcmp(host, current) == 0)
        return 0;
    if (::chdir(host) != 0) {
        current[0] = '\0';
        return 1;
    }
    std::strcpy(current, host);
    return 0;
}

// --- Directory search -------------------------------------------------------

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
        const char* joint = host[std::strlen(host) - 1] == '/' ? "" : "/";
        if (std::snprintf(entry, sizeof entry, "%s%s%s", host, joint, last) >=
            static_cast<int>(sizeof entry))
            return 1;
        struct stat st;
        if (::stat(entry, &st) != 0 || !listed(kind_of(st), last, mask))
            return 1;
        std::strcpy(record->name, last);
        return 0;
    }

    search.directory = ::opendir(host);
    if (search.directory == nullptr)
        return 1;
    search.mask = mask;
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

// --- Keyboard ---------------------------------------------------------------

void keyboard_open() {
    if (!::isatty(STDIN_FILENO))
        return;
    have_terminal = 1;
    // SIGPIPE too: a reader of standard error that goes away ends the run.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        install(signal_number, on_ending_signal, SA_RESETHAND);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
    std::atexit(leave_keyboard_mode);
    enter_keyboard_mode();
}

int key_waiting() {
    if (!keyboard_on)
        return 0;
    if (pending_start == pending_end) {
        long got = robust_read(STDIN_FILENO, pending, sizeof pending);
        pending_start = 0;
        pending_end = got > 0 ? static_cast<int>(got) : 0;
    }
    return pending_start < pending_end;
}

int read_key() {
    if (!key_waiting())
        return -1;
    if (pending[pending_start] != 27)
        return pending[pending_start++];
    // A burst of keys comes in reads of the buffer's size: the rest of an
    // escape sequence cut by the end of one read waits in the terminal.
    const int kept = pending_end - pending_start;
    std::memmove(pending, pending + pending_start, static_cast<size_t>(kept));
    pending_start = 0;
    pending_end = kept;
    const long more =
        robust_read(STDIN_FILENO, pending + kept, sizeof pending - static_cast<size_t>(kept));
    if (more > 0)
        pending_end += static_cast<int>(more);
    const unsigned char* p = pending;
    int n = pending_end;
    int length = escape_sequence_length(p, n);
    pending_start += length;
    return length == 1 ? 27 : 256;
}

// --- Clock ------------------------------------------------------------------

std::uint32_t clock_ticks() {
    static timespec start;
    static bool started = false;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (!started) {
        start = now;
        started = true;
    }
    long long hundredths =
        (now.tv_sec - start.tv_sec) * 100LL + (now.tv_nsec - start.tv_nsec) / 10000000LL;
    return static_cast<std::uint32_t>(hundredths);
}

// --- Text files -------------------------------------------------------------

int open_text(const char* path, TextFile* file) {
    file->fd = -1;
    file->buffer = nullptr;
    file->buffer_size = 0;
    file->start = file->end = 0;
    file->at_end = false;
    file->after_return = false;
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return 1;
    // Non-blocking, so that a FIFO put in a file's place cannot hang the walk.
    int fd = robust_open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 1;
    }
    file->fd = fd;
    return 0;
}

void set_buffer(TextFile* file, char* buffer, int size) {
    file->buffer = buffer;
    file->buffer_size = size;
    file->start = file->end = 0;
}

namespace {

bool refill(TextFile* file) {
    if (file->at_end)
        return false;
    long got = robust_read(file->fd, file->buffer, static_cast<size_t>(file->buffer_size));
    if (got <= 0) {
        file->at_end = true;
        return false;
    }
    file->start = 0;
    file->end = static_cast<int>(got);
    return true;
}

bool is_stop(unsigned char c) {
    return c == '\n' || c == '\r' || c == 26 || c == 0;
}

// Offset of the first line feed, carriage return, Ctrl-Z or zero byte in
// p[0, n), or n: the bytes where a line's plain run of bytes stops.
int find_stop(const char* p, int n) {
    int i = 0;
#if defined(__SSE2__)
    // The four stops are all at most 26, as few other bytes of a text are
    // (the tab chiefly): one compare finds them, a look tells them apart.
    const __m128i highest = _mm_set1_epi8(26);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned low =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
        for (; low != 0; low &= low - 1) {
            const int at = i + __builtin_ctz(low);
            if (is_stop(static_cast<unsigned char>(p[at])))
                return at;
        }
    }
#endif
    for (; i < n; ++i)
        if (is_stop(static_cast<unsigned char>(p[i])))
            return i;
    return n;
}

// Offset of the first line feed, carriage return or Ctrl-Z in p[0, n), or n:
// where read_line stops copying. A zero byte is copied like any other, so a
// file of zeros (a sparse one) does not cost a step per byte.
int find_line_stop(const char* p, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i ctrl_z = _mm_set1_epi8(26);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)),
            _mm_cmpeq_epi8(v, ctrl_z));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '\n' || c == '\r' || c == 26)
            return i;
    }
    return n;
}

} // namespace

int read_line(TextFile* file, char* out, int n) {
    const int limit = n - 1;
    int stored = 0;
    while (stored < limit) {
        if (file->start == file->end && !refill(file))
            break;
        if (file->after_return) {
            file->after_return = false;
            char c = file->buffer[file->start++];
            out[stored++] = c;
            if (c == '\n')
                break;
            continue;
        }
        const char* p = file->buffer + file->start;
        int available = std::min(file->end - file->start, limit - stored);
        int run = find_line_stop(p, available);
        std::memcpy(out + stored, p, static_cast<size_t>(run));
        stored += run;
        file->start += run;
        if (run == available)
            continue;
        char c = file->buffer[file->start++];
        if (c == '\n') {
            out[stored++] = c;
            break;
        }
        if (c == '\r') {
            file->after_return = true;
            continue;
        }
        // Ctrl-Z: the end of the file as a line's first byte, else of the line.
        if (stored == 0) {
            file->at_end = true;
            file->start = file->end;
        }
        break;
    }
    out[stored] = '\0';
    return stored == 0 ? -1 : stored;
}

int plain_line_length(const char* data, int size) {
    int end = find_stop(data, size);
    if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')
        ++end; // CR LF: the carriage return is dropped, then trimmed with the line feed
    if (end == size || data[end] != '\n')
        return -1;
    return end;
}

int peek_buffered(TextFile* file, const char** data) {
    if (file->after_return)
        return 0;
    if (file->start == file->end && !refill(file))
        return 0;
    *data = file->buffer + file->start;
    return file->end - file->start;
}

void take_buffered(TextFile* file, int count) {
    file->start += count;
}

void close_text(TextFile* file) {
    if (file->fd >= 0)
        ::close(file->fd);
    file->fd = -1;
}

// --- Console and program end --------------------------------------------------

void print(const char* format, ...) {
    char local[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (length < static_cast<int>(sizeof local)) {
        write_all(STDERR_FILENO, local, static_cast<size_t>(length));
    } else {
        // Only an argument typed on the command line is this long; the host
        // bounds each at 128 KiB.
        static char large[160 * 1024];
        length = std::vsnprintf(large, sizeof large, format, again);
        if (length > 0)
            write_all(STDERR_FILENO, large,
                      static_cast<size_t>(std::min<int>(length, sizeof large - 1)));
    }
    va_end(again);
}

void write_console(const char* text, int size) {
    if (size > 0)
        write_all(STDERR_FILENO, text, static_cast<size_t>(size));
}

void add_exit_routine(void (*routine)()) {
    std::atexit(routine);
}

void end_program(int status) {
    std::exit(status);
}

} // namespace dos
