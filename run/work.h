// The work of a run shared out: the walk lists entries in the run's order,
// the workers take runs of them, open them ahead of it and search the small
// files among them at once, the walk takes them back in that order as jobs,
// the workers search the other files and the parts of large ones ahead of
// the output, and the writer (the walk's own thread) writes what they found
// in that order, exactly as one search after another would have written it.
#pragma once

#include <atomic>
#include <cstdint>

#include "dos/dos.h"
#include "match/filter/filter.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"
#include "run/limits.h"

// Lines between two looks at the keyboard, counted from a file's start.
constexpr int poll_interval = 200;

// What a search tells the writer, in the order of its lines. Each event is a
// tag byte and its fields, copied whole into the ring.
enum EventTag : char {
    event_report = 'R',     // a reported line: its number and excerpt
    event_checkpoint = 'C', // every 200 lines: the counts so far and where the reads are
    event_end = 'E',        // the search is over: its counts
};

// Characters of a report's excerpt.
constexpr int excerpt_width = 60;
// Most bytes of an excerpt: 60 characters of UTF-8 of four bytes with a mark
// or three each; characters with more marks than that are shown fewer.
constexpr int excerpt_bytes_max = 1024;

struct ReportEvent {
    std::int64_t line; // the line's number within the search, from 1
    int length;        // bytes of the excerpt that follow the event
};

struct CheckpointEvent {
    std::int64_t line;     // lines searched, a multiple of 200
    std::int64_t chars;    // their trimmed lengths
    std::int64_t position; // offset in the file of the next line's first byte
    bool after_return;     // the reads stopped after a carriage return
};

struct EndEvent {
    std::int64_t lines;
    std::int64_t chars;
    std::int64_t matches;
    bool stopped; // the file ended here: a Ctrl-Z at a line's start, or a cut
};

// The events a worker has made and the writer not yet written, in a ring of
// fixed size: a worker that gets ahead of the writer by a full ring waits.
// It hands them over a few KB at a time.
constexpr int ring_bytes = 64 * 1024;
constexpr int hand_over_bytes = 8 * 1024;

struct Ring {
    char bytes[ring_bytes];
    // The bytes handed over by the worker, and taken by the writer, from the
    // start of the run. Either side sleeps in `gate` when it must wait for
    // the other, counted in its sleeper count.
    std::atomic<std::int64_t> written{0};
    std::atomic<std::int64_t> taken{0};
    dos::Gate gate;
    std::atomic<int> writer_sleeps{0};
    std::atomic<int> worker_sleeps{0};
    // The worker's own: bytes put past `written`, and where the room it last
    // saw ends (none at first: the first put looks).
    std::int64_t put = 0;
    std::int64_t room_end = 0;
};

struct WorkShare;

// What one search needs, owned by the thread that runs it: nothing is shared
// between searches but the prepared pattern, which no one writes.
struct Worker {
    char read_buffer[buffer_size];
    char line_buffer[buffer_size];
    char unit_buffer[buffer_size]; // a UTF-8 line's characters as the scan compares them
    ScanScratch scan;
    BlockFilter filter;
    Ring ring;
    const Pattern* pattern;
    WorkShare* share; // the run's, which the worker's thread was started for
    bool in_writer;   // runs in the writer's thread, which then writes as it goes
    // The entry of the latest search put into the ring, -1 for none: the
    // writer takes the ring's searches in the run's order, so a worker puts
    // none for an earlier entry while the ring holds a later one.
    std::int64_t ring_entry;
    // The job at hand: its counts so far, and the flag that calls it off.
    std::int64_t chars;
    std::int64_t matches;
    const std::atomic<bool>* cancelled;
    // A probe: the search puts no events, and stops at the checkpoint after
    // its first report.
    bool probing;
};

enum class JobKind : unsigned char {
    message, // "Cannot open" for an argument
    entry,   // a listed entry: its progress field, and its search (the first part) when open
    part,    // a later part of a large file
};

struct Job {
    JobKind kind;
    const char* argument; // message, entry: the argument, alive for the run
    // entry: the name the field and the reports show is the argument's first
    // directory_length bytes, its directory part as typed, then `name`.
    int directory_length;
    char name[dos::name_max + 1];
    bool opened;        // entry: the file is open and searched
    dos::TextFile file; // the open file; a part holds a copy naming the same descriptor
    // A search of part of a file: the lines that start in [from, to); a
    // whole file is one part from 0 to its size.
    std::int64_t from;
    std::int64_t to;
    bool whole;     // the whole file, read by its own reads (a pipe, a small file)
    bool last;      // the file's last part
    bool in_writer; // searched by the writer's thread: a pipe, or every job on one core
    bool searched;  // searched by the worker that opened it, as its entry was: not queued
    // entry: settled by a probe as quiet, with no file open: what its search
    // gives (quiet_lines, quiet_chars); 0 for a search of its own.
    std::uint32_t quiet;
    // The id of the entry it comes from; read by a worker before its claim.
    std::atomic<std::int64_t> entry;
    // Who searches it: 128 id + 1 + the worker's index (the writer's is 0),
    // or 128 id while no one does. Taken by one compare-and-swap, which a
    // worker holding an id of a job since written and its place reused fails.
    std::atomic<std::int64_t> claim;
    std::atomic<bool> cancelled; // the file ended before this part, or the run is over
};

// What the walk found, waiting for its open: the walk lists entries ahead,
// the workers open them in any order, and the walk takes them back in its
// order to list their jobs.
struct Entry {
    bool message;         // "Cannot open" for the argument: nothing to open
    const char* argument; // the argument, alive for the run
    // The name the field and the reports show is the argument's first
    // directory_length bytes, its directory part as typed, then `name`.
    int directory_length;
    char name[dos::name_max + 1];
    int folder;         // the descriptor of its directory (open_folder), open until it is opened
    unsigned attribute; // as the directory search gave it
    // The open's: open_text's answer, and the file when that is 0.
    int opened;
    dos::TextFile file;
    // The worker that searched it at once after its open, its events in that
    // worker's ring; 0 when none did and its job is to be queued.
    int searcher;
    // For the entry of id n: 3n listed, 3n + 1 being opened, 3n + 2 opened;
    // whoever moves it from 3n to 3n + 1 opens it.
    std::atomic<std::int64_t> ticket;
    // What a probe found as its folder was listed: 0 when nothing is known,
    // or the search of a quiet file (quiet_lines, quiet_chars), which then is
    // never opened. Set by the walk after next_entry.
    std::uint32_t quiet;
};

// Searches the lines of `file` (a whole file, or a part opened at a line's
// start; `file_start` when it begins the file, which may then start with a
// byte order mark) for the pattern, putting events into the worker's ring:
// a report for each reported line and a checkpoint every 200 lines. Returns
// the lines searched, or -1 when the job was called off at a checkpoint.
std::int64_t search_text(Worker& worker, dos::TextFile* file, bool file_start);

// Puts the event `tag` with `size` bytes of fields and `extra` bytes after
// them into the worker's ring, waiting for room when it is full.
void put_event(Worker& worker, EventTag tag, const void* fields, int size,
               const char* extra = nullptr, int extra_size = 0);

// Puts the report of line `line` with its excerpt[0, length), as the line
// holds it, as put_event does; in the writer's thread, writes it at once.
// Only the excerpt is ever shown, so only its tabs become spaces, as the
// writer writes it.
void put_report(Worker& worker, std::int64_t line, const char* excerpt, int length);

// Hands what was put over to the writer; in the writer's thread, writes it.
// Unless `now`, a worker hands over only once a few KB are put or when the
// writer waits for them. Returns false when the job has been called off.
bool hand_over(Worker& worker, bool now);

// Sets the work of the run up for `pattern`, which must stay as it is until
// the run's end: workers, started as the jobs need them, one per core the run
// may use; none on one core, when the writer searches every job as it comes.
// Returns the run's record, which the calls below are passed.
WorkShare& start_work(const Pattern& pattern);

// For tests, before start_work: the workers a run may start (0: none, the
// writer searches every job), and the bytes of a part of a large file,
// instead of one worker per core and 256 KB.
void shape_work(int workers, std::int64_t part_bytes);

// The record of the next entry of the walk, for it to fill: `message` and
// `argument`, or every field up to `attribute`. Takes back earlier entries
// (and writes earlier jobs) while the list is full.
Entry& next_entry(WorkShare& s);

// Lists the entry next_entry gave, once filled: a worker opens it, or on one
// core the walk itself at once.
void list_entry(WorkShare& s);

// The record of the next job of the run, reset, for the walk to fill: kind
// and what that kind needs. Writes earlier jobs while the list is full.
Job& next_job(WorkShare& s);

// Lists the job next_job gave, once filled.
void list_job(WorkShare& s);

// Takes back the entries listed, in order, until `count` of them are: each
// then is opened, and its folder no longer needed.
void take_back_entries(WorkShare& s, std::int64_t count);

// The entries listed so far.
std::int64_t entries_listed_count(const WorkShare& s);

// Probes (probes.cpp): on all cores, while a search with wildcards reads a
// folder, idle workers search the regular files it lists as they come, with
// no output, and keep for each quiet one (read to its end, no report, at
// most 200 lines) its lines and characters; the walk then settles such an
// entry without opening it again, as its own search would have. Starts
// watching the listings for `s`; nothing on one core.
void start_probes(WorkShare& s);

// Stops watching the listings.
void stop_probes();

// What the probes found of the entry the directory search gave last: 0 when
// nothing, or a quiet search, for Entry::quiet.
std::uint32_t probe_result(const WorkShare& s);

// A quiet search's lines and characters, from a nonzero Entry::quiet.
inline std::int64_t quiet_lines(std::uint32_t quiet) {
    return static_cast<std::int64_t>((quiet >> 23) & 0xFF);
}
inline std::int64_t quiet_chars(std::uint32_t quiet) {
    return static_cast<std::int64_t>(quiet & 0x7FFFFF);
}

// Takes back every entry listed, then writes every job listed, then stops
// the workers.
void finish_work(WorkShare& s);
