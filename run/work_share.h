// What the parts of the run's work share, and nothing else sees: the lists
// of entries and jobs (job_list.cpp), the workers and the hand-out of jobs
// and opens to them (hand_out.cpp), the workers' event rings (rings.cpp) and
// the writer (writer.cpp). Each record is defined in the source named with
// it; all of it is owned as its comment says.
#pragma once

#include <atomic>
#include <cstdint>

#include "dos/dos.h"
#include "match/pattern.h"
#include "run/work.h"

namespace work_share {

// ------------------------------------------------------------ job_list.cpp

// Jobs listed and not yet written, at most: the walk runs this far ahead of
// the output, with a file open for each; and entries listed and not yet
// taken back as jobs, each opened ahead. Fewer where the process may open
// fewer files, so that the walk never runs out of descriptors.
constexpr int job_max = 512;
extern int jobs_ahead;
constexpr int entry_max = 512;
extern int entries_ahead;

// Large regular files are searched in parts of this many bytes, each by
// whichever worker is free; a file of fewer than four parts is one job.
constexpr std::int64_t part_bytes_default = 1 << 18;
extern std::int64_t part_bytes;
extern int workers_shaped; // the workers a test asks for; -1: one per core

extern Job jobs[job_max];
extern std::int64_t listed;  // jobs listed, by the walk
extern std::int64_t written; // jobs written, by the writer

// The entries listed by the walk, those taken back by it, and those handed
// to the workers to open, from the run's start. The walk waiting for an
// entry a worker opens sleeps in opened_gate.
extern Entry entries[entry_max];
extern std::atomic<std::int64_t> entries_listed;
extern std::int64_t entries_taken;
extern std::atomic<std::int64_t> opens_handed;
extern dos::Gate opened_gate;
extern std::atomic<int> opened_sleeps;

// ------------------------------------------------------------ hand_out.cpp

// [0] is the writer's own, for the jobs it searches itself; [1, worker_max]
// are the workers'. Only the pages a run uses are ever touched.
constexpr int worker_max = dos::thread_max;
extern Worker workers[worker_max + 1];

// The hand-out of jobs to the workers: the ids of their jobs in order, and
// how many were queued and handed out. A worker with nothing to take sleeps
// in work_gate. A worker may read a place that is being rewritten, and then
// gives it up when its claim of the job fails.
extern std::atomic<std::int64_t> queue[job_max];
extern std::atomic<std::int64_t> queued;
extern std::atomic<std::int64_t> handed;
extern dos::Gate work_gate;
extern std::atomic<int> work_sleeps;
extern std::atomic<int> work_looks; // workers out of jobs that look for one before they sleep
extern int started;                 // workers running
extern int allowed;                 // most workers the run may start: the cores it may use, or 0
extern std::atomic<bool> stop_all;
extern const Pattern* run_pattern;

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
void open_entry(std::int64_t id);

// Entries a worker takes at once, at most, and the bytes of the files among
// them it searches itself at once: a run of small files crosses between the
// threads as one, and larger ones are left to the queue, for every core.
constexpr int batch_max = 32;

// Ends the workers, which drop what they were doing: at the run's end, after
// its last job, or when ESC ends it early.
void stop_workers();

// Calls a worker to what was just handed out, starting one more when none
// is free.
void call_worker();

// Hands the job `id` to the workers.
void queue_job(std::int64_t id);

// ------------------------------------------------------------ rings.cpp

// Copies `size` bytes into the ring at its offset `at`, round its end.
void ring_copy_in(Ring& r, std::int64_t at, const void* from, int size);

// Copies `size` bytes out of the ring from its offset `at`, round its end.
void ring_copy_out(const Ring& r, std::int64_t at, void* to, int size);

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

struct Writing;
extern Writing* writing; // the search being written

extern std::int64_t file_entry;    // the id of the entry of the file being written
extern std::int64_t stopped_entry; // the entry of the last file a Ctrl-Z ended in a part

// Writes the events the worker has handed over, for the search in `writing`.
void write_handed(Worker& w);

// Writes the report of line `line` of the search, after the looks at the
// keyboard due before it.
void write_report(Writing& wr, std::int64_t line, const char* excerpt, int length);

// Writes the oldest job listed.
void write_next();

} // namespace work_share
