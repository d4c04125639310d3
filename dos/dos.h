// The DOS services the program relies on, provided on a POSIX host.
//
// The host file system is drive C:. Paths handed to these functions are in
// DOS form (C:\home\ana\docs); the translation to host paths happens here and
// nowhere else. Every call returns at once; none waits for the keyboard.
// Each service has its source: paths.cpp, directory_search.cpp (with
// wild_match.cpp for its wildcards), keyboard.cpp, text files in
// text_file.cpp (with file_parts.cpp for the parts of a large file and
// pipe_reads.cpp for the reads of a pipe), console.cpp, exit.cpp (with the
// handler of the ending signals) and threads.cpp; host.h is what they share.
#pragma once

#include <cstdint>

namespace dos {

// Attribute bits of a directory search mask.
constexpr unsigned attribute_read_only = 0x01;
constexpr unsigned attribute_hidden = 0x02;
constexpr unsigned attribute_directory = 0x10;
// A named pipe (FIFO): in a mask, lists one that the path names without
// wildcards; in a record, allows open_text to open a pipe, as a stream.
constexpr unsigned attribute_pipe = 0x40;
// In a record: the entry was named without wildcards and is not looked at
// yet; open_text finds what it is.
constexpr unsigned attribute_named = 0x80;

// Longest entry name the host allows, in bytes.
constexpr int name_max = 255;

// The entry record of a directory search. `name` is the entry's name,
// zero-terminated, at most name_max bytes. `attribute` is, for an entry a
// wildcard listed, attribute_directory for a directory and 0 for a file; for
// a name without wildcards, attribute_named with the mask's attribute_pipe
// and attribute_directory.
struct FindRecord {
    char name[name_max + 1];
    unsigned attribute;
};

// Starts a directory search. `path` is a full DOS path whose last component
// may hold wildcards (`*` any run, `?` exactly one, letter case ignored; a
// pattern ending in ".*" also matches a name without a dot; a wildcard never
// matches a leading "." unless the pattern starts with one). A wildcard lists
// directories (when `mask` has attribute_directory), regular files and links
// to either, in bytewise order of their names, each known by the type its
// directory entry gives, looked up (links followed) only where the entry
// gives none; it never lists pipes, sockets, devices or dangling links. A
// last component without wildcards is handed out as it is, not looked at:
// open_text of it finds what it names, and which of those a search would not
// list. Returns 0 and fills `record` with the first entry, or non-zero when
// nothing matches or the directory cannot be read. Only one search is open
// at a time: a new find_first ends the previous one.
int find_first(const char* path, unsigned mask, FindRecord* record);

// Fills `record` with the next entry of the search begun by find_first and
// returns 0, or returns non-zero when there is none left.
int find_next(FindRecord* record);

// The bytes a search with wildcards keeps the names of a directory in: each
// name takes its length and 5 bytes more. A directory whose names fit is
// read in one pass, a larger one in at most one pass for every half of it.
constexpr int name_store_bytes = 5 << 19;

// For tests: the passes over a directory's entries that the searches with
// wildcards have made so far.
int directory_passes();

// A watch on the searches with wildcards while they read a folder, for a
// caller that would look at its files before the names are sorted and handed
// out. Every call comes on the thread of find_first and find_next, during a
// pass over the folder, which find_first or a find_next makes.
struct ListingWatch {
    void* context;
    // A pass starts: `folder` is the folder's descriptor, for open_text_in,
    // open until `end` has returned.
    void (*begin)(void* context, int folder);
    // The pass lists `name` (alive for the call only), a regular file by the
    // type its entry gives (never one looked up: a link, an entry of no
    // type), under the listing index `index`: the entries a pass lists are
    // numbered 0, 1, 2... in the order the folder gives them. Not called once
    // the pass has more names than the store holds.
    void (*listed)(void* context, int index, const char* name);
    // The pass has read the folder and sorted the names; no more calls of
    // `listed` come for it, and the descriptor may close after the return.
    void (*end)(void* context);
};

// Watches the listings of the searches with wildcards from here on (nullptr:
// none); `watch` stays alive until it is replaced.
void watch_listings(const ListingWatch* watch);

// The listing index that the entry find_first or find_next gave last had in
// its pass, as `listed` was told it; -1 when the search was not watched as it
// read it, when a name without wildcards was given, or when the pass had
// more names than the store holds (then `listed` gave no index for it).
int listing_index();

// For tests: when `ignore` is true, searches with wildcards look up every
// entry's type, as on a file system whose entries give none.
void ignore_entry_types(bool ignore);

// Writes to `out` (room for `size` bytes, terminator included) the full DOS
// path of `path`: "C:", then the directories from the root, then the rest,
// with "/" and "\" both taken as separators and "." and ".." resolved
// lexically. A relative `path` is completed from `base`, itself a full path
// such as current_directory gives. Returns out, or nullptr when the full path
// cannot be formed: an empty path, a drive other than C, or a result that
// does not fit.
char* full_path(char* out, const char* path, const char* base, int size);

// Writes the current directory ("C:\" and the directories from the root) to
// `out`, room for `size` bytes. Returns out, or nullptr if it does not fit.
char* current_directory(char* out, int size);

// Selects drive `drive` (A is 1). Only C (3) exists; selecting another does
// nothing, as DOS does for a drive that is not there.
void select_drive(int drive);

// The current drive, A being 1: always 3.
int current_drive();

// Makes the DOS path `path` the current directory; the bare drive "C:"
// succeeds and changes nothing. Returns 0 on success.
int change_directory(const char* path);

// The keyboard is the terminal on standard input, when it is one and the
// program runs in its foreground. keyboard_open puts it in non-canonical,
// no-echo mode (signals stay on) and arranges for the modes to be put back at
// every end of the program: at exit, after every exit routine registered
// later, and on SIGINT, SIGTERM, SIGHUP, SIGQUIT (where they are not
// ignored), SIGPIPE (then the signal ends the program as it would have) and
// SIGTSTP (entered again on SIGCONT).
// Without such a terminal no key is ever waiting and nothing is read.
void keyboard_open();

// Non-zero when a key can be read; never waits.
int key_waiting();

// The waiting key: 27 for a lone ESC byte; an escape sequence that came in
// together (arrow and function keys) is one key with a code other than 27.
// Returns -1 when no key is waiting.
int read_key();

// Hundredths of a second since the first call, from a monotonic clock.
std::uint32_t clock_ticks();

// A text file read in DOS text mode through a caller-owned buffer.
struct TextFile {
    int fd;            // host descriptor, -1 when closed
    char* buffer;      // caller's buffer, nullptr until set_buffer
    int buffer_size;   // bytes of `buffer`
    int start;         // next unread byte of buffer; 0 <= start <= end
    int end;           // bytes of buffer filled by the last read
    bool at_end;       // the file reported its end, an error or a final Ctrl-Z,
                       // or the reads reached the size it had when opened
    bool after_return; // a carriage return was dropped; the next byte is kept untested
    // Bytes of the size the file had when it was opened that no read has
    // given yet, the most the reads give; -1 when that size is unknown (0, as
    // the system's own files give: they are read to their end) and for a pipe.
    std::int64_t unread_size;
    bool stream;           // a pipe: each read waits until it holds bytes or has no writer left
    bool stopped;          // a Ctrl-Z at a line's start ended the file
    std::int64_t size;     // a regular file's size when opened; 0 for a pipe
    std::int64_t position; // offset in the file of buffer[end]
    // -1, or for a part (open_part) where its reads stop: at or after the
    // line feed at part_end - 1 or later, until part_found says it is found.
    std::int64_t part_end;
    bool part_found;
    bool cut; // a part's reads met the file's end before the part's: it shrank
};

// The offset in the file of the next byte the reads give.
inline std::int64_t text_position(const TextFile* file) {
    return file->position - (file->end - file->start);
}

// What open_text says when it opens nothing.
constexpr int open_refused = 1;  // a listed entry that is not to be read
constexpr int open_unlisted = 2; // a named entry that a search would not list

// Opens the file named by the DOS path `path` for reading in text mode,
// without waiting (the open of a device too, closed again at once), with one
// open and one fstat. `attribute` is what find_first gave for it. Returns 0
// on success: a regular file, or a named pipe when `attribute` has
// attribute_pipe. Otherwise returns open_refused for an entry a search lists
// (a directory, a file this user may not read, a file gone or changed into
// something else since its listing, the regular file or pipe standard error
// writes to: the same device and inode, by whatever name, see console_open),
// or, only for attribute_named, open_unlisted when nothing a search lists is
// there: no entry, a dangling link, a socket, a device, a pipe without
// attribute_pipe, a directory without attribute_directory. A regular file is
// read as far as the size it had when opened, or to its end when that size
// is 0. A pipe is read as a stream to its end, when its last writer has
// closed it: a read waits for a writer that has not come yet, and for the
// bytes of one that is there. Safe to call from any thread.
int open_text(const char* path, unsigned attribute, TextFile* file);

// A descriptor of the directory named by the DOS path `path`, for
// open_text_in, or -1 when it cannot be had. It names that directory, not a
// path: later changes of the current directory leave it as it is.
int open_folder(const char* path);

// Closes a descriptor open_folder gave; -1 is left alone.
void close_folder(int folder);

// As open_text, for the entry `name` (no separator in it) of the directory
// that `folder` (from open_folder) names, with the same one open and one
// fstat. Safe to call from any thread while `folder` is open.
int open_text_in(int folder, const char* name, unsigned attribute, TextFile* file);

// Installs `buffer` (`size` bytes, owned by the caller, alive until close)
// as the file's full buffer: host reads come in blocks of that size.
void set_buffer(TextFile* file, char* buffer, int size);

// Reads the next line into `out`: at most n - 1 bytes, ending after a line
// feed, which is stored; zero-terminated. A carriage return is dropped and
// the byte after it is stored without further test. A Ctrl-Z (26) is never
// stored: as a line's first byte it ends the file, elsewhere it ends the
// line and reading goes on after it. Returns the number of bytes stored, or
// -1 at end of file when nothing was read. A read error counts as the end.
int read_line(TextFile* file, char* out, int n);

// The bytes read ahead and not yet taken, for a caller that handles plain
// lines itself: sets *data to them and returns their number, reading the next
// block first when none are left. Returns 0 at the end of the file, and also
// while the next byte must go through read_line (it follows a dropped
// carriage return). The bytes stay valid until the next call on the file.
int peek_buffered(TextFile* file, const char** data);

// As peek_buffered, but first reads on until at least `count` bytes are read
// ahead (at most the buffer's size) or the file ends: a pipe may deliver the
// start of a file in pieces smaller than what the caller must look at.
int peek_at_least(TextFile* file, int count, const char** data);

// Marks the first `count` bytes that peek_buffered gave as read.
void take_buffered(TextFile* file, int count);

// Closes the file.
void close_text(TextFile* file);

// Opens the bytes of the open regular file `whole` from `from` to the first
// line start at or after `to` (as next_line_start finds it), or to the size
// the file had when opened, as a text file of their own, read with positional
// reads: parts of one file can be read at once by different threads, and
// where one part ends the next begins. A part shares the whole's descriptor,
// so it is never closed; close the whole once its parts are done. Reading
// starts as at a line's start (no carriage return pending).
void open_part(const TextFile* whole, std::int64_t from, std::int64_t to, TextFile* part);

// The least offset q in [from, to) of the open regular file whose byte q - 1
// is a line feed, or -1 when there is none: where a line starts, whatever
// came before, since read_line ends a line at every line feed. Reads with
// positional reads into scratch[0, size), leaving the file's own reads as
// they are. 1 <= from.
std::int64_t next_line_start(const TextFile* file, std::int64_t from, std::int64_t to,
                             char* scratch, int size);

// The cores this process may run on, at least 1.
int cores_allowed();

// The files this process may hold open at once.
int descriptors_allowed();

// Starts a thread running body(context, index), with every signal blocked in
// it: the ending signals and the keyboard's stay with the thread that started
// it.
// False when no thread could start; at most thread_max run in all.
constexpr int thread_max = 64;
bool start_thread(void (*body)(void* context, int index), void* context, int index);

// Waits for every thread of start_thread to return.
void join_threads();

// A lock with a wake-up call, for the threads of start_thread: a holder
// waits in it for another holder's wake-up. Ready once gate_open has run.
struct Gate {
    alignas(16) unsigned char state[128];
};

void gate_open(Gate& gate);
void gate_lock(Gate& gate);
void gate_unlock(Gate& gate);

// With the gate locked: unlocks it until a wake-up (or, now and then, none)
// comes, then locks it again. The caller tests what it waits for again.
void gate_wait(Gate& gate);

// Wakes every holder waiting in the gate.
void gate_wake(Gate& gate);

// Sets standard error up for the prints that follow; call it first, before
// any file is opened. It puts /dev/null in the place of a standard
// descriptor left closed, so that no file of the run takes that place; and
// it notes which file standard error is, when a regular file or a pipe, for
// open_text to refuse. On a terminal every print is written at once.
// Otherwise prints are gathered, up to 64 KB, and written in order, each
// whole: when the next one would not fit; when flush_console_when_due, or a
// read of a pipe that waits for its writer, finds that 100 ms have passed
// since the last write; at the program's end, after every exit routine
// registered later; and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, where they
// are not ignored, before the signal ends the program. Before this call,
// prints are written at once.
void console_open();

// Writes what is gathered when 100 ms or more have passed since the last
// write. Cheap enough for every file and every few hundred lines: one read of
// a coarse clock, and only when something is gathered.
void flush_console_when_due();

// Formats like printf and writes the result to standard error, in one piece
// (see console_open); a line feed is written as itself.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `size` bytes of `text` to standard error, in one piece (see
// console_open).
void write_console(const char* text, int size);

// Registers `routine` to run when the program ends through end_program or by
// returning from main; routines run in reverse order of registration.
void add_exit_routine(void (*routine)());

// Ends the program with `status`, running the exit routines.
[[noreturn]] void end_program(int status);

} // namespace dos
