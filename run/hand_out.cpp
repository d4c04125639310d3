// The hand-out of work to the workers: the jobs queued in the run's order,
// and the entries listed to open in batches, each taken by whichever worker
// is free; the workers' own loop, their start and their end.
#include <algorithm>

#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

void wake_sleepers(dos::Gate& gate, const std::atomic<int>& sleeps, bool always) {
    if (!always && sleeps.load() == 0)
        return;
    dos::gate_lock(gate);
    dos::gate_wake(gate);
    dos::gate_unlock(gate);
}

void open_entry(WorkShare& s, std::int64_t id) {
    Entry& e = s.entries[id & s.slot_mask];
    std::int64_t ticket = 3 * id;
    if (!e.ticket.compare_exchange_strong(ticket, ticket + 1))
        return;
    e.opened = dos::open_text_in(e.folder, e.name, e.attribute, &e.file);
    e.ticket = 3 * id + 2;
}

namespace {

// How long a worker out of jobs looks for the next before it sleeps: some
// hundreds of microseconds.
constexpr int spin_max = 20000;
constexpr int look_pauses = 8;

// What calls off a search of a batch: nothing but the end of the run.
constinit const std::atomic<bool> never_cancelled{false};

// Opens the entries [first, first + count) handed to the worker `index`,
// and searches at once, in order, the small regular files among them while
// their bytes stay within a batch's; those the walk opened itself, and the
// rest, are left to the queue. Each is given back to the walk once opened.
void run_batch(Worker& w, int index, std::int64_t first, int count) {
    WorkShare& s = *w.share;
    std::int64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t id = first + i;
        Entry& e = s.entries[id & s.slot_mask];
        std::int64_t ticket = 3 * id;
        if (!e.ticket.compare_exchange_strong(ticket, ticket + 1))
            continue;
        e.opened = dos::open_text_in(e.folder, e.name, e.attribute, &e.file);
        const std::int64_t size = e.file.size;
        const bool own = e.opened == 0 && !e.file.stream && size < 4 * s.part_bytes &&
                         (bytes == 0 || bytes + size <= 4 * s.part_bytes);
        dos::TextFile file = e.file;
        if (own) {
            bytes += size;
            e.searcher = index;
        }
        // Once given back, the entry's place may be reused: only the copy
        // is read from here on.
        e.ticket = 3 * id + 2;
        wake_sleepers(s.opened_gate, s.opened_sleeps);
        if (!own)
            continue;
        w.ring_entry = id;
        if (s.stop_all)
            dos::close_text(&file);
        else
            run_search(w, file, true, 0, size, never_cancelled, true);
    }
}

// Entries for the next batch, out of `waiting` listed and not handed out:
// a share of them for every core, so that each gets some while the walk is
// ahead, and runs of them when it is far ahead.
int batch_size(const WorkShare& s, std::int64_t waiting) {
    return static_cast<int>(
        std::clamp<std::int64_t>(waiting / std::max(s.allowed, 1), 1, batch_max));
}

// Takes the next batch of entries listed, if there is one, and runs it:
// true when there was one.
bool take_batch(Worker& w, int index) {
    WorkShare& s = *w.share;
    std::int64_t next = s.opens_handed;
    const std::int64_t waiting = s.entries_listed - next;
    if (waiting <= 0)
        return false;
    const int count = batch_size(s, waiting);
    if (s.opens_handed.compare_exchange_weak(next, next + count))
        run_batch(w, index, next, count);
    return true;
}

// Whether the job `job` of id `id`, queued, is one the worker may take: one
// the writer has taken itself (to be passed over), or one it may put into
// its ring, where the writer takes the searches in the run's order: none for
// an entry before the latest one there while the writer has not taken all.
bool may_take(const Worker& w, const Job& job, std::int64_t id) {
    return job.claim != 128 * id || job.entry >= w.ring_entry || w.ring.taken == w.ring.put;
}

// Whether the worker may take the job at the head of the queue.
bool may_take_next(const Worker& w) {
    const WorkShare& s = *w.share;
    const std::int64_t next = s.handed;
    if (next >= s.queued)
        return false;
    const std::int64_t id = s.queue[next & s.slot_mask].load(std::memory_order_relaxed);
    return may_take(w, s.jobs[id & s.slot_mask], id);
}

// Takes the next job queued and runs it, if there is one the worker may
// take; passes over those the writer took itself. True when it ran one.
bool take_queued(Worker& w, int index) {
    WorkShare& s = *w.share;
    for (;;) {
        std::int64_t next = s.handed;
        if (next >= s.queued)
            return false;
        const std::int64_t id = s.queue[next & s.slot_mask].load(std::memory_order_relaxed);
        Job& job = s.jobs[id & s.slot_mask];
        const std::int64_t entry = job.entry;
        if (!may_take(w, job, id))
            return false;
        if (!s.handed.compare_exchange_weak(next, next + 1))
            continue;
        std::int64_t unclaimed = 128 * id;
        // Failed: the writer took it, or it was written and its place reused.
        if (!job.claim.compare_exchange_strong(unclaimed, unclaimed + 1 + index))
            continue;
        w.ring_entry = std::max(w.ring_entry, entry);
        run_job(w, job);
        return true;
    }
}

// The worker's loop, until the run is over: the jobs queued come first,
// since the writer waits for them in order, the entries listed to open
// after them, and the probes of a folder being listed last. Out of all, a
// worker looks for more a while before it sleeps: the walk lists small files
// about as fast as they are searched, and a worker that slept at once would
// cost the walk a wake-up for every batch. While one looks, none is woken.
void work(void* context, int index) {
    WorkShare& s = *static_cast<WorkShare*>(context);
    Worker& w = s.workers[index];
    w.pattern = s.pattern;
    w.share = &s;
    w.ring_entry = -1;
    int spins = 0;
    bool looking = false;
    while (!s.stop_all) {
        if (looking &&
            (may_take_next(w) || s.opens_handed < s.entries_listed || probe_waiting(s.probes))) {
            --s.work_looks; // no longer looking: another may be started
            looking = false;
        }
        if (take_queued(w, index) || take_batch(w, index) || take_probe(w, index)) {
            spins = 0;
            continue;
        }
        if (spins < spin_max) {
            if (!looking) {
                ++s.work_looks;
                looking = true;
            }
            // A few pauses between looks: each look reads lines the walk
            // writes for every entry, and makes it wait for them back.
            for (int i = 0; i < look_pauses; ++i)
                pause();
            spins += look_pauses;
            continue;
        }
        if (looking)
            --s.work_looks;
        looking = false;
        sleep_until(s.work_gate, s.work_sleeps, [&] {
            return s.stop_all || s.opens_handed < s.entries_listed || may_take_next(w) ||
                   probe_waiting(s.probes);
        });
        spins = 0;
    }
    if (looking)
        --s.work_looks;
}

} // namespace

void stop_workers(WorkShare& s) {
    s.stop_all = true;
    wake_sleepers(s.work_gate, s.work_sleeps, true);
    for (int i = 1; i <= s.started; ++i)
        wake_sleepers(s.workers[i].ring.gate, s.workers[i].ring.worker_sleeps, true);
    dos::join_threads();
    s.started = 0;
}

void call_worker(WorkShare& s, int most) {
    // Every worker started and none asleep: those running find the work
    // themselves, and the walk reads no count they keep changing.
    if (s.started >= most && s.work_sleeps.load(std::memory_order_relaxed) == 0)
        return;
    if (s.work_looks == 0)
        wake_sleepers(s.work_gate, s.work_sleeps);
    if (s.work_sleeps == 0 && s.work_looks == 0 && s.started < std::min(most, s.allowed)) {
        dos::gate_open(s.workers[s.started + 1].ring.gate);
        if (dos::start_thread(work, &s, s.started + 1))
            ++s.started;
        else
            s.allowed = s.started; // the jobs wait for the workers there are
    }
}

void queue_job(WorkShare& s, std::int64_t id) {
    const std::int64_t queued = s.queued.load(std::memory_order_relaxed);
    s.queue[queued & s.slot_mask].store(id, std::memory_order_relaxed);
    // Released, not fenced, as list_entry does.
    s.queued.store(queued + 1, std::memory_order_release);
    call_worker(s, s.allowed);
}

} // namespace work_share
