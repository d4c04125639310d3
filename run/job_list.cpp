// The list of the run's entries and jobs, in the walk's order: the walk
// lists entries, takes them back once opened and lists their jobs, one for
// each entry or message and one for each further part of a large file; and
// the start and the end of the run's work.
#include <algorithm>
#include <cstring>

#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

int jobs_ahead = job_max;
int entries_ahead = entry_max;
std::int64_t part_bytes = part_bytes_default;
int workers_shaped = -1;

constinit Job jobs[job_max]{};
std::int64_t listed = 0;
std::int64_t written = 0;

constinit Entry entries[entry_max]{};
alignas(64) std::atomic<std::int64_t> entries_listed{0};
alignas(64) std::int64_t entries_taken = 0;
alignas(64) std::atomic<std::int64_t> opens_handed{0};
dos::Gate opened_gate;
std::atomic<int> opened_sleeps{0};

} // namespace work_share

using namespace work_share;

namespace {

// Lists the job of the entry `e` of id `id`, opened.
void list_entry_job(const Entry& e, std::int64_t id) {
    Job& job = next_job();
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
        if (job.opened && e.searcher > 0) {
            // Its worker closes it once searched.
            job.file.fd = -1;
            job.searched = true;
            job.in_writer = false;
            job.claim = job.claim + 1 + e.searcher;
        }
    }
    list_job();
}

// Takes back the entries listed, in order, and lists their jobs: as far as
// they are opened, and when `all` or while the list is full, every one,
// opening itself those no worker has taken and waiting for the others.
void take_entries(bool all) {
    while (entries_taken < entries_listed) {
        const std::int64_t id = entries_taken;
        Entry& e = entries[id % entry_max];
        if (e.ticket != 3 * id + 2) {
            if (!all && entries_listed - id < entries_ahead)
                return;
            // One a worker has taken in a batch it opens soon; one no worker
            // has taken the walk opens itself.
            if (id >= opens_handed)
                open_entry(id);
            // A worker opens it: meanwhile the jobs listed are written.
            while (e.ticket != 3 * id + 2 && written < listed)
                write_next();
            wait_until(opened_gate, opened_sleeps, [&] { return e.ticket == 3 * id + 2; });
        }
        ++entries_taken;
        list_entry_job(e, id);
    }
}

} // namespace

void shape_work(int workers_wanted, std::int64_t bytes) {
    workers_shaped = workers_wanted;
    part_bytes = bytes;
}

void start_work(const Pattern& pattern) {
    const int cores = workers_shaped >= 0 ? workers_shaped : dos::cores_allowed();
    allowed = cores > 1 || workers_shaped > 0 ? std::min(cores, worker_max) : 0;
    // Files opened ahead of the output, at most 512: half for the jobs, half
    // for the entries.
    const int open_ahead = std::min((dos::descriptors_allowed() - 32) / 2, job_max);
    jobs_ahead = std::clamp(open_ahead / 2, 1, job_max);
    entries_ahead = std::clamp(open_ahead - jobs_ahead, 1, entry_max);
    run_pattern = &pattern;
    workers[0].pattern = &pattern;
    workers[0].in_writer = true;
    dos::gate_open(work_gate);
    dos::gate_open(opened_gate);
    entries_listed = opens_handed = 0;
    entries_taken = 0;
    opened_sleeps = 0;
    listed = written = 0;
    queued = handed = 0;
    work_sleeps = work_looks = 0;
    stop_all = false;
    file_entry = stopped_entry = -1;
    static bool routine_added = false;
    if (!routine_added)
        dos::add_exit_routine(stop_workers);
    routine_added = true;
}

Entry& next_entry() {
    while (entries_listed - entries_taken >= entries_ahead)
        take_entries(false);
    return entries[entries_listed % entry_max];
}

void list_entry() {
    const std::int64_t id = entries_listed;
    Entry& e = entries[id % entry_max];
    // A directory a wildcard listed is shown, never opened.
    const bool to_open =
        !e.message && (e.attribute & (dos::attribute_directory | dos::attribute_named)) !=
                          dos::attribute_directory;
    if (!to_open)
        e.opened = dos::open_refused;
    e.searcher = 0;
    e.ticket = to_open ? 3 * id : 3 * id + 2;
    entries_listed = id + 1;
    if (allowed == 0) {
        // On one core each is opened and written at once, one after another.
        take_entries(true);
        return;
    }
    if (to_open)
        call_worker();
    take_entries(false);
}

Job& next_job() {
    // The walk runs ahead of the output until the list is full.
    while (listed - written >= jobs_ahead)
        write_next();
    Job& job = jobs[listed % job_max];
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
    job.entry = -1;
    job.claim = 128 * listed;
    job.cancelled = false;
    return job;
}

void list_job() {
    Job& job = jobs[listed % job_max];
    const std::int64_t id = listed++;
    if (job.searched) {
        // Its worker searches it as a whole file, as it did its entry.
    } else if (job.kind == JobKind::entry && job.opened) {
        job.in_writer = allowed == 0 || job.file.stream;
        job.whole = job.in_writer || job.file.size < 4 * part_bytes;
        if (!job.whole) {
            job.to = part_bytes;
            job.last = false;
        }
    } else if (job.kind == JobKind::part) {
        job.in_writer = job.cancelled || allowed == 0;
    }
    if (!job.in_writer && !job.searched &&
        (job.kind == JobKind::part || (job.kind == JobKind::entry && job.opened)))
        queue_job(id);
    if (job.kind == JobKind::entry && job.opened && !job.whole) {
        // The other parts follow at once, each a job of its own.
        const dos::TextFile file = job.file;
        const std::int64_t entry = id;
        const std::int64_t from_entry = job.entry;
        for (std::int64_t from = part_bytes; from < file.size; from += part_bytes) {
            Job& part = next_job();
            part.kind = JobKind::part;
            part.entry = from_entry;
            part.file = file;
            part.from = from;
            part.to = std::min(from + part_bytes, file.size);
            part.whole = false;
            part.last = part.to == file.size;
            part.cancelled = stopped_entry == entry;
            list_job();
        }
    }
    // On one core the job is written as soon as it is listed, in the order
    // of one search after another.
    if (allowed == 0)
        while (written < listed)
            write_next();
}

void take_back_entries(std::int64_t count) {
    while (entries_taken < count)
        take_entries(true);
}

std::int64_t entries_listed_count() {
    return entries_listed;
}

void finish_work() {
    take_entries(true);
    while (written < listed)
        write_next();
    stop_workers();
}
