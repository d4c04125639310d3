// The hand-out of work to the workers: the jobs queued in the run's order
// and the entries listed to open, each taken by whichever worker is free;
// the workers' own loop, their start and their end.
#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

constinit Worker workers[worker_max + 1]{};

std::atomic<std::int64_t> queue[job_max];
alignas(64) std::atomic<std::int64_t> queued{0};
alignas(64) std::atomic<std::int64_t> handed{0};
dos::Gate work_gate;
std::atomic<int> work_sleeps{0};
alignas(64) std::atomic<int> work_looks{0};
dos::Gate taken_gate;
std::atomic<int> taken_sleeps{0};
int started = 0;
int allowed = 0;
alignas(64) std::atomic<bool> stop_all{false};
const Pattern* run_pattern = nullptr;

void wake_sleepers(dos::Gate& gate, const std::atomic<int>& sleeps, bool always) {
    if (!always && sleeps.load() == 0)
        return;
    dos::gate_lock(gate);
    dos::gate_wake(gate);
    dos::gate_unlock(gate);
}

void open_entry(std::int64_t id) {
    Entry& e = entries[id % entry_max];
    std::int64_t ticket = 3 * id;
    if (!e.ticket.compare_exchange_strong(ticket, ticket + 1))
        return;
    e.opened = dos::open_text(e.path, e.attribute, &e.file);
    e.ticket = 3 * id + 2;
}

namespace {

// How long a worker out of jobs looks for the next before it sleeps: some
// hundreds of microseconds.
constexpr int spin_max = 20000;

// Opens the next entry handed out, if there is one: true when there was.
bool open_next_entry() {
    std::int64_t next = opens_handed;
    if (next >= entries_listed)
        return false;
    if (opens_handed.compare_exchange_weak(next, next + 1)) {
        open_entry(next);
        wake_sleepers(opened_gate, opened_sleeps);
    }
    return true;
}

// The next job for a worker, or -1 when the run is over; while there is
// none, the entries listed to open: the jobs listed come first, since the
// writer waits for them in order, and the entries after them. Out of jobs,
// a worker looks for the next a while before it sleeps: the walk lists small
// files about as fast as they are searched, and a worker that slept at once
// would cost the walk a wake-up for every file. While one looks, none is
// woken.
std::int64_t take_job() {
    int spins = 0;
    bool looking = false;
    for (;;) {
        if (stop_all)
            return -1;
        std::int64_t next = handed;
        if (next < queued) {
            const std::int64_t id = queue[next % job_max].load(std::memory_order_relaxed);
            if (handed.compare_exchange_weak(next, next + 1)) {
                if (looking)
                    --work_looks;
                return id;
            }
            continue;
        }
        if (open_next_entry()) {
            spins = 0;
            continue;
        }
        if (spins < spin_max) {
            if (!looking) {
                ++work_looks;
                looking = true;
            }
            ++spins;
            pause();
            continue;
        }
        if (looking)
            --work_looks;
        looking = false;
        sleep_until(work_gate, work_sleeps,
                    [] { return stop_all || handed < queued || opens_handed < entries_listed; });
        spins = 0;
    }
}

void work(int index) {
    Worker& w = workers[index];
    w.pattern = run_pattern;
    for (std::int64_t id; (id = take_job()) >= 0;) {
        Job& job = jobs[id % job_max];
        job.worker = index;
        wake_sleepers(taken_gate, taken_sleeps);
        run_job(w, job);
    }
}

} // namespace

void stop_workers() {
    stop_all = true;
    wake_sleepers(work_gate, work_sleeps, true);
    for (int i = 1; i <= started; ++i)
        wake_sleepers(workers[i].ring.gate, workers[i].ring.worker_sleeps, true);
    dos::join_threads();
    started = 0;
}

void call_worker() {
    if (work_looks == 0)
        wake_sleepers(work_gate, work_sleeps);
    if (work_sleeps == 0 && work_looks == 0 && started < allowed) {
        dos::gate_open(workers[started + 1].ring.gate);
        if (dos::start_thread(work, started + 1))
            ++started;
        else
            allowed = started; // the jobs wait for the workers there are
    }
}

void queue_job(std::int64_t id) {
    queue[queued % job_max].store(id, std::memory_order_relaxed);
    ++queued;
    call_worker();
}

} // namespace work_share
