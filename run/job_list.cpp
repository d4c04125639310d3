// The list of the run's entries and jobs, in the walk's order: the walk
// lists entries, takes them back once opened and lists their jobs, one for
// each entry or message and one for each further part of a large file; and
// the start and the end of the run's work.
#include <algorithm>
#include <cstring>

#include "run/work.h"
#include "run/work_share.h"

using namespace work_share;

namespace {

// The run's record, passed from start_work on to every part of the work.
constinit WorkShare share{};

// What shape_work asks for, before start_work: the workers (-1: one per
// core), and the bytes of a part of a large file.
struct WorkShape {
    int workers;
    std::int64_t part_bytes;
} shape = {-1, part_bytes_default};

// The exit routine: the workers end with the program, however it ends.
void stop_at_exit() {
    stop_workers(share);
}

} // namespace

namespace {

// Lists the job of the entry `e` of id `id`, opened.
void list_entry_job(WorkShare& s, const Entry& e, std::int64_t id) {
    Job& job = next_job(s);
    job.entry = id;
    if (e.message || e.opened == dos::open_unlisted) {
        job.kind = JobKind::message;
        job.argument = e.argument;
    } else {
        job.kind = JobKind::entry;
        job.argument = e.argument;
        job.directory_length = e.directory_length;
        std::memcpy(job.name, e.name, std::strlen(e.name) + 1);
        job.opened = e.opened == 0;
        if (job.opened)
            job.file = e.file;
        job.quiet = e.quiet;
        if (job.opened && e.searcher > 0) {
            // Its worker closes it once searched.
            job.file.fd = -1;
            job.searched = true;
            job.in_writer = false;
            job.claim = job.claim + 1 + e.searcher;
        }
    }
    list_job(s);
}

// Takes back the entries listed, in order, and lists their jobs: as far as
// they are opened, and when `all` or while the list is full, every one,
// opening itself those no worker has taken and waiting for the others.
void take_entries(WorkShare& s, bool all) {
    while (s.entries_taken < s.entries_listed) {
        const std::int64_t id = s.entries_taken;
        Entry& e = s.entries[id & s.slot_mask];
        if (e.ticket != 3 * id + 2) {
            if (!all && s.entries_listed - id < s.entries_ahead)
                return;
            // One a worker has taken in a batch it opens soon; one no worker
            // has taken the walk opens itself.
            if (id >= s.opens_handed)
                open_entry(s, id);
            // A worker opens it: meanwhile the jobs listed are written.
            while (e.ticket != 3 * id + 2 && s.written < s.listed)
                write_next(s);
            wait_until(s.opened_gate, s.opened_sleeps, [&] { return e.ticket == 3 * id + 2; });
        }
        ++s.entries_taken;
        list_entry_job(s, e, id);
    }
}

} // namespace

void shape_work(int workers_wanted, std::int64_t bytes) {
    shape = {workers_wanted, bytes};
}

WorkShare& start_work(const Pattern& pattern) {
    WorkShare& s = share;
    const int cores = shape.workers >= 0 ? shape.workers : dos::cores_allowed();
    s.allowed = cores > 1 || shape.workers > 0 ? std::min(cores, worker_max) : 0;
    s.part_bytes = shape.part_bytes;
    const int slots = s.allowed == 0 ? one_core_slots : job_max;
    s.slot_mask = slots - 1;
    // Files opened ahead of the output, at most one for each place: half for
    // the jobs, half for the entries.
    const int open_ahead = std::min((dos::descriptors_allowed() - 32) / 2, slots);
    s.jobs_ahead = std::clamp(open_ahead / 2, 1, slots);
    s.entries_ahead = std::clamp(open_ahead - s.jobs_ahead, 1, slots);
    s.pattern = &pattern;
    s.workers[0].pattern = &pattern;
    s.workers[0].share = &s;
    s.workers[0].in_writer = true;
    dos::gate_open(s.work_gate);
    dos::gate_open(s.opened_gate);
    s.entries_listed = s.opens_handed = 0;
    s.entries_taken = 0;
    s.opened_sleeps = 0;
    s.listed = s.written = 0;
    s.queued = s.handed = 0;
    s.work_sleeps = s.work_looks = 0;
    s.stop_all = false;
    s.file_entry = s.stopped_entry = -1;
    s.file_lines = 0;
    static bool routine_added = false;
    if (!routine_added)
        dos::add_exit_routine(stop_at_exit);
    routine_added = true;
    return s;
}

Entry& next_entry(WorkShare& s) {
    while (s.entries_listed - s.entries_taken >= s.entries_ahead)
        take_entries(s, false);
    Entry& e = s.entries[s.entries_listed & s.slot_mask];
    e.quiet = 0;
    return e;
}

void list_entry(WorkShare& s) {
    const std::int64_t id = s.entries_listed;
    Entry& e = s.entries[id & s.slot_mask];
    // A directory a wildcard listed is shown, never opened.
    const bool to_open =
        !e.message && (e.attribute & (dos::attribute_directory | dos::attribute_named)) !=
                          dos::attribute_directory;
    if (!to_open)
        e.opened = dos::open_refused;
    if (e.message || !to_open)
        e.quiet = 0;
    if (e.quiet != 0) {
        // A probe found what its search gives: it is not opened again.
        e.opened = 0;
        e.file.fd = -1;
    }
    e.searcher = 0;
    // Released, not fenced: the spinning workers read both, and a fence would
    // hold the walk until every one of them has given the line up. A worker
    // that falls asleep unseen meanwhile is woken at the next call, and an
    // entry no worker took the walk opens itself when it takes it back.
    e.ticket.store(to_open && e.quiet == 0 ? 3 * id : 3 * id + 2, std::memory_order_release);
    s.entries_listed.store(id + 1, std::memory_order_release);
    if (s.allowed == 0) {
        // On one core each is opened and written at once, one after another.
        take_entries(s, true);
        return;
    }
    if (to_open && e.quiet == 0)
        call_worker(s, s.allowed);
    take_entries(s, false);
}

Job& next_job(WorkShare& s) {
    // The walk runs ahead of the output until the list is full.
    while (s.listed - s.written >= s.jobs_ahead)
        write_next(s);
    Job& job = s.jobs[s.listed & s.slot_mask];
    job.kind = JobKind::message;
    job.argument = nullptr;
    job.directory_length = 0;
    job.name[0] = '\0';
    job.opened = false;
    job.from = job.to = 0;
    job.whole = true;
    job.last = true;
    job.in_writer = true;
    job.searched = false;
    job.quiet = 0;
    job.entry = -1;
    job.claim = 128 * s.listed;
    job.cancelled = false;
    return job;
}

void list_job(WorkShare& s) {
    Job& job = s.jobs[s.listed & s.slot_mask];
    const std::int64_t id = s.listed++;
    if (job.searched || job.quiet != 0) {
        // Its worker searches it as a whole file, as it did its entry; or a
        // probe has, and the writer takes what it found.
    } else if (job.kind == JobKind::entry && job.opened) {
        job.in_writer = s.allowed == 0 || job.file.stream;
        job.whole = job.in_writer || job.file.size < 4 * s.part_bytes;
        if (!job.whole) {
            job.to = s.part_bytes;
            job.last = false;
        }
    } else if (job.kind == JobKind::part) {
        job.in_writer = job.cancelled || s.allowed == 0;
    }
    if (!job.in_writer && !job.searched && job.quiet == 0 &&
        (job.kind == JobKind::part || (job.kind == JobKind::entry && job.opened)))
        queue_job(s, id);
    if (job.kind == JobKind::entry && job.opened && !job.whole) {
        // The other parts follow at once, each a job of its own.
        const dos::TextFile file = job.file;
        const std::int64_t entry = id;
        const std::int64_t from_entry = job.entry;
        for (std::int64_t from = s.part_bytes; from < file.size; from += s.part_bytes) {
            Job& part = next_job(s);
            part.kind = JobKind::part;
            part.entry = from_entry;
            part.file = file;
            part.from = from;
            part.to = std::min(from + s.part_bytes, file.size);
            part.whole = false;
            part.last = part.to == file.size;
            part.cancelled = s.stopped_entry == entry;
            list_job(s);
        }
    }
    // On one core the job is written as soon as it is listed, in the order
    // of one search after another.
    if (s.allowed == 0)
        while (s.written < s.listed)
            write_next(s);
}

void take_back_entries(WorkShare& s, std::int64_t count) {
    while (s.entries_taken < count)
        take_entries(s, true);
}

std::int64_t entries_listed_count(const WorkShare& s) {
    return s.entries_listed;
}

void finish_work(WorkShare& s) {
    take_entries(s, true);
    while (s.written < s.listed)
        write_next(s);
    stop_workers(s);
}
