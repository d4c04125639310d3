// What the parts of the run's work share, and nothing else sees: the lists
// of entries and jobs (job_list.cpp), the workers and the hand-out of jobs
// and opens to them (hand_out.cpp), the workers' event rings (rings.cpp) and
// the writer (writer.cpp). One record holds it, passed by reference; each
// of its fields is owned as its comment says.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "dos/dos.h"
#include "match/pattern.h"
#include "run/work.h"

namespace work_share {

// Jobs listed and not yet written, at most: the walk runs this far ahead of
// the output, with a file open for each; and entries listed and not yet
// taken back as jobs, each opened ahead. Fewer where the process may open
// fewer files (WorkShare::jobs_ahead, entries_ahead), so that the walk never
// runs out of descriptors. On all cores the walk is the run's one thread for
// many small files, and waits less the further ahead it may list; on one
// core it takes each entry back and writes each job at once, and a few
// places keep the pages it touches few (WorkShare::slot_mask).
constexpr int job_max = 2048;
constexpr int entry_max = job_max;
constexpr int one_core_slots = 16;
static_assert((job_max & (job_max - 1)) == 0 && (one_core_slots & (one_core_slots - 1)) == 0 &&
              one_core_slots <= job_max);

// Large regular files are searched in parts of this many bytes, each by
// whichever worker is free; a file of fewer than four parts is one job.
constexpr std::int64_t part_bytes_default = 1 << 18;

// [0] of WorkShare::workers is the writer's own, for the jobs it searches
// itself; [1, worker_max] are the workers'.
constexpr int worker_max = dos::thread_max;

// The probes' hand-out (probes.cpp): the files listed to probe, each in a
// slot of a ring until a worker has copied it out. The state of the slot of
// probe n is 3n once filled, 3n + 2 once copied out (or given up): only then
// is the slot filled again; a listing that finds it still in use lets its
// file go unprobed. The host gives a folder's entries some hundreds at a
// read, each read taking a while: the ring holds about two reads' worth, so
// that the workers go on with one read's files through the next. A larger
// ring measured no faster: more probes at once slow the listing, which the
// whole run waits for. Each slot takes 128 bytes: a longer name goes
// unprobed.
constexpr int probe_slots = 1024;
constexpr int probe_name_max = 115;
struct ProbeSlot {
    std::atomic<std::int64_t> state;
    int index; // the file's listing index
    char name[probe_name_max + 1];
};
static_assert(sizeof(ProbeSlot) == 128);

// Listing indices a pass may give, at most: every name the directory
// search's store holds takes 6 bytes of it at least.
constexpr int probe_index_max = dos::name_store_bytes / 6 + 1;

struct Probes {
    ProbeSlot slots[probe_slots];
    // The walk's: probes listed to the workers, from the run's start, and
    // those filled, a few more; the folder's descriptor for the pass; the
    // results [0, known) that may be set.
    alignas(64) std::atomic<std::int64_t> listed;
    std::int64_t filled;
    int folder;
    int known;
    // The workers': probes handed out, each taken by a compare-and-swap;
    // the probes running, and whether the pass still takes probes, which
    // together tell the walk when the last one is done.
    alignas(64) std::atomic<std::int64_t> handed;
    alignas(64) std::atomic<int> running;
    std::atomic<bool> open;
    // By listing index: 0, or a quiet search as Entry::quiet has it.
    std::atomic<std::uint32_t> results[probe_index_max];
};

// Takes the next probe, if there is one, and runs it in the worker `w` of
// index `index`, when it is one of those that probe: true when there may be
// more.
bool take_probe(Worker& w, int index);

// Whether a probe waits for a worker.
bool probe_waiting(const Probes& p);

// The writer's view of the search it writes.
struct Writing {
    Job* job;
    std::int64_t base;      // lines of the file's earlier parts
    std::int64_t next_poll; // the next line of the file at which to look at the keyboard
    CheckpointEvent last;   // the latest checkpoint, or the search's start
    std::int64_t matches;   // reports written
    bool discard;           // called off: its events are taken and dropped
    bool ended;
    EndEvent end;
};

} // namespace work_share

// What the walk, the workers and the writer share for one run, passed by
// reference to each. The walk and the writer are the one thread that calls
// start_work; each field says who writes it. Atomic fields are read by any
// thread; the others only by their owner, or by a worker after an atomic
// that hands it over (an entry's ticket, a job's claim, the queue's count).
// Only the pages a run uses are ever touched.
struct WorkShare {
    // Set by start_work, before any worker starts; read-only afterwards.
    // All is zero until then, so that the record takes no room in the
    // program's file.
    int jobs_ahead;
    int entries_ahead;
    // The places of the jobs, the entries and the queue that the run uses,
    // less one: a power of two, at most job_max; `id & slot_mask` is the
    // place of the id.
    std::int64_t slot_mask;
    std::int64_t part_bytes;
    const Pattern* pattern;

    // The walk's: the jobs, filled as it lists them (a worker writes only a
    // job's claim, its cancelled flag and the file of a job it searches),
    // and the jobs listed, from the run's start.
    Job jobs[work_share::job_max];
    std::int64_t listed;
    // The writer's: the jobs written, from the run's start.
    std::int64_t written;

    // The walk's: the entries, filled as it lists them (a worker writes an
    // entry's open once its ticket is its own), those listed and those taken
    // back, from the run's start.
    Entry entries[work_share::entry_max];
    alignas(64) std::atomic<std::int64_t> entries_listed;
    alignas(64) std::int64_t entries_taken;
    // The workers': the entries handed to them to open, each run claimed by
    // a compare-and-swap. The walk waiting for an entry a worker opens sleeps
    // in opened_gate.
    alignas(64) std::atomic<std::int64_t> opens_handed;
    dos::Gate opened_gate;
    std::atomic<int> opened_sleeps;

    // Each worker's own, [0] the writer's (see worker_max).
    Worker workers[work_share::worker_max + 1];

    // The hand-out of jobs to the workers: the ids of their jobs in order
    // and how many were queued, both the walk's; how many were handed out,
    // the workers', each by a compare-and-swap. A worker with nothing to
    // take sleeps in work_gate. A worker may read a place that is being
    // rewritten, and then gives it up when its claim of the job fails.
    std::atomic<std::int64_t> queue[work_share::job_max];
    alignas(64) std::atomic<std::int64_t> queued;
    alignas(64) std::atomic<std::int64_t> handed;
    dos::Gate work_gate;
    std::atomic<int> work_sleeps;
    // The workers': those out of jobs that look for one before they sleep.
    alignas(64) std::atomic<int> work_looks;
    // The walk's: the workers running, and the most the run may start (the
    // cores it may use, or 0; lowered only when a thread fails to start).
    // The writer reads `started`, on the walk's thread; the workers read
    // `allowed` to size their batches.
    int started;
    int allowed;
    // The writer's, at the run's end or on ESC: the workers drop what they
    // were doing.
    alignas(64) std::atomic<bool> stop_all;

    // The writer's: the search being written, the entry of the file being
    // written, and that of the last file a Ctrl-Z ended in a part.
    work_share::Writing writing;
    std::int64_t file_entry;
    std::int64_t stopped_entry;
    // The writer's: lines of the file's parts written so far, and the name
    // its reports show: the typed directory part, then the entry's name.
    std::int64_t file_lines;
    const char* file_directory;
    int file_directory_length;
    char file_name[dos::name_max + 1];
    // The writer's: what each report line of the file starts with, the
    // progress field backed over, the name and a space, made at its first
    // report for the field's width then; report_lead_field -1 when not made.
    char report_lead[2 * shown_name_max + 1];
    int report_lead_length;
    int report_lead_field;

    work_share::Probes probes;
};

namespace work_share {

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long the writer looks for what it waits for before it sleeps: some
// tens of microseconds, about what a worker takes for a small file, and less
// than a sleep and a wake-up cost.
constexpr int writer_spin_max = 4000;

// Sleeps in `gate` until ready() holds. Whoever makes it hold then calls
// wake_sleepers: the count of sleepers spares it the gate while none sleeps.
template <class Ready> void sleep_until(dos::Gate& gate, std::atomic<int>& sleeps, Ready ready) {
    if (ready())
        return;
    dos::gate_lock(gate);
    ++sleeps;
    while (!ready())
        dos::gate_wait(gate);
    --sleeps;
    dos::gate_unlock(gate);
}

// As sleep_until, after looking a while whether ready() holds.
template <class Ready> void wait_until(dos::Gate& gate, std::atomic<int>& sleeps, Ready ready) {
    for (int spins = 0; spins < writer_spin_max && !ready(); ++spins)
        pause();
    sleep_until(gate, sleeps, ready);
}

// Wakes the sleepers of `gate`, when its count says there are any or when
// `always`.
void wake_sleepers(dos::Gate& gate, const std::atomic<int>& sleeps, bool always = false);

// Opens the entry of id `id` when no one has yet, and says the walk may
// take it back; its job is then queued.
void open_entry(WorkShare& s, std::int64_t id);

// Entries a worker takes at once, at most, and the bytes of the files among
// them it searches itself at once: a run of small files crosses between the
// threads as one, and larger ones are left to the queue, for every core.
constexpr int batch_max = 32;

// Ends the workers, which drop what they were doing: at the run's end, after
// its last job, or when ESC ends it early.
void stop_workers(WorkShare& s);

// Calls a worker to what was just handed out, starting one more when none
// is free and fewer than `most` run.
void call_worker(WorkShare& s, int most);

// Hands the job `id` to the workers.
void queue_job(WorkShare& s, std::int64_t id);

// ------------------------------------------------------------ rings.cpp

// Copies `size` bytes into the ring at its offset `at`, round its end.
// Inline, so that the copy of an event's tag or fields, of a size the
// compiler knows, is a move or two: every search puts two events at least,
// and the writer takes them out again, on its own thread.
inline void ring_copy_in(Ring& r, std::int64_t at, const void* from, int size) {
    const int offset = static_cast<int>(at % ring_bytes);
    const int first = std::min(size, ring_bytes - offset);
    std::memcpy(r.bytes + offset, from, static_cast<size_t>(first));
    if (first < size)
        std::memcpy(r.bytes, static_cast<const char*>(from) + first,
                    static_cast<size_t>(size - first));
}

// Copies `size` bytes out of the ring from its offset `at`, round its end.
inline void ring_copy_out(const Ring& r, std::int64_t at, void* to, int size) {
    const int offset = static_cast<int>(at % ring_bytes);
    const int first = std::min(size, ring_bytes - offset);
    std::memcpy(to, r.bytes + offset, static_cast<size_t>(first));
    if (first < size)
        std::memcpy(static_cast<char*>(to) + first, r.bytes, static_cast<size_t>(size - first));
}

// Runs the search of the file `file` in the worker `w`, putting its events
// into the worker's ring, the last one its end: the whole file when `whole`
// (closed then, outside the writer), else the part of it that holds the lines
// starting in [from, to). Hands them over at the end when `now`, else as
// hand_over does when not `now`.
void run_search(Worker& w, dos::TextFile& file, bool whole, std::int64_t from, std::int64_t to,
                const std::atomic<bool>& cancelled, bool now);

// Runs the search of `job` in the worker `w` as run_search does, handing all
// over at its end.
void run_job(Worker& w, Job& job);

// ------------------------------------------------------------ writer.cpp

// Writes the events the worker has handed over, for the search in the
// writing of its run's record.
void write_handed(Worker& w);

// Writes the report of line `line` of the search in s.writing, after the
// looks at the keyboard due before it, the tabs of its excerpt as spaces.
void write_report(WorkShare& s, std::int64_t line, const char* excerpt, int length);

// Writes the oldest job listed.
void write_next(WorkShare& s);

} // namespace work_share
