// The entries and jobs of a run, the workers that open and search them and
// the writer that writes what they found, in the run's order.
#include "run/work.h"

#include <algorithm>
#include <cstring>

#include "run/run.h"

namespace {

// Jobs listed and not yet written, at most: the walk runs this far ahead of
// the output, with a file open for each; and entries listed and not yet
// taken back as jobs, each opened ahead. Fewer where the process may open
// fewer files, so that the walk never runs out of descriptors.
constexpr int job_max = 256;
int jobs_ahead = job_max;
constexpr int entry_max = 256;
int entries_ahead = entry_max;

// Large regular files are searched in parts of this many bytes, each by
// whichever worker is free; a file of fewer than four parts is one job.
constexpr std::int64_t part_bytes_default = 1 << 18;
std::int64_t part_bytes = part_bytes_default;
int workers_shaped = -1; // the workers a test asks for; -1: one per core

// [0] is the writer's own, for the jobs it searches itself; [1, worker_max]
// are the workers'. Only the pages a run uses are ever touched.
constexpr int worker_max = dos::thread_max;
constinit Worker workers[worker_max + 1]{};

constinit Job jobs[job_max]{};
std::int64_t listed = 0;  // jobs listed, by the walk
std::int64_t written = 0; // jobs written, by the writer

// The entries listed by the walk, those taken back by it, and those handed
// to the workers to open, from the run's start. The walk waiting for an
// entry a worker opens sleeps in opened_gate.
constinit Entry entries[entry_max]{};
alignas(64) std::atomic<std::int64_t> entries_listed{0};
alignas(64) std::int64_t entries_taken = 0;
alignas(64) std::atomic<std::int64_t> opens_handed{0};
dos::Gate opened_gate;
std::atomic<int> opened_sleeps{0};

// The hand-out of jobs to the workers: the ids of their jobs in order, and
// how many were queued and handed out. A worker with nothing to take sleeps
// in work_gate; the writer waiting for a job to be taken sleeps in
// taken_gate.
// A worker may read an entry that is being rewritten, and then give it up.
std::atomic<std::int64_t> queue[job_max];
alignas(64) std::atomic<std::int64_t> queued{0};
alignas(64) std::atomic<std::int64_t> handed{0};
dos::Gate work_gate;
std::atomic<int> work_sleeps{0};
alignas(64) std::atomic<int> work_looks{
    0}; // workers out of jobs that look for one before they sleep
dos::Gate taken_gate;
std::atomic<int> taken_sleeps{0};
int started = 0; // workers running
int allowed = 0; // most workers the run may start: the cores it may use, or 0
alignas(64) std::atomic<bool> stop_all{false};
const Pattern* run_pattern = nullptr;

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

void wake_sleepers(dos::Gate& gate, const std::atomic<int>& sleeps, bool always = false) {
    if (!always && sleeps.load() == 0)
        return;
    dos::gate_lock(gate);
    dos::gate_wake(gate);
    dos::gate_unlock(gate);
}

// ------------------------------------------------------------ the workers

// Copies `size` bytes into the ring at its offset `at`, round its end.
void ring_copy_in(Ring& r, std::int64_t at, const void* from, int size) {
    const int offset = static_cast<int>(at % ring_bytes);
    const int first = std::min(size, ring_bytes - offset);
    std::memcpy(r.bytes + offset, from, static_cast<size_t>(first));
    std::memcpy(r.bytes, static_cast<const char*>(from) + first, static_cast<size_t>(size - first));
}

void ring_copy_out(const Ring& r, std::int64_t at, void* to, int size) {
    const int offset = static_cast<int>(at % ring_bytes);
    const int first = std::min(size, ring_bytes - offset);
    std::memcpy(to, r.bytes + offset, static_cast<size_t>(first));
    std::memcpy(static_cast<char*>(to) + first, r.bytes, static_cast<size_t>(size - first));
}

void write_handed(Worker& w);
struct Writing;
void write_report(Writing& wr, std::int64_t line, const char* excerpt, int length);
Writing* writing = nullptr; // the search being written

// Waits until the ring has room for `size` more bytes; false when the run
// ends first.
bool make_room(Worker& w, int size) {
    Ring& r = w.ring;
    if (w.in_writer) {
        write_handed(w);
        r.room_end = r.taken + ring_bytes;
        return true;
    }
    r.written = r.put;
    wake_sleepers(r.gate, r.writer_sleeps);
    sleep_until(r.gate, r.worker_sleeps,
                [&] { return r.put + size <= r.taken + ring_bytes || stop_all; });
    r.room_end = r.taken + ring_bytes;
    return r.put + size <= r.room_end;
}

void run_job(Worker& w, Job& job);

// How long a worker out of jobs looks for the next before it sleeps: some
// hundreds of microseconds.
constexpr int spin_max = 20000;

// Opens the entry of id `id` when no one has yet, and says the walk may
// take it back.
void open_entry(std::int64_t id) {
    Entry& e = entries[id % entry_max];
    std::int64_t ticket = 3 * id;
    if (!e.ticket.compare_exchange_strong(ticket, ticket + 1))
        return;
    e.opened = dos::open_text(e.path, e.attribute, &e.file);
    e.ticket = 3 * id + 2;
}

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
// writer waits for them in order, and the entries after them. Out of jobs, a worker looks for the
// next a while before it sleeps: the walk lists small files about as fast as they are searched, and
// a worker that slept at once would cost the walk a wake-up for every file. While one looks, none
// is woken.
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

// Ends the workers, which drop what they were doing: at the run's end, after
// its last job, or when ESC ends it early.
void stop_workers() {
    stop_all = true;
    wake_sleepers(work_gate, work_sleeps, true);
    for (int i = 1; i <= started; ++i)
        wake_sleepers(workers[i].ring.gate, workers[i].ring.worker_sleeps, true);
    dos::join_threads();
    started = 0;
}

} // namespace

void put_event(Worker& w, EventTag tag, const void* fields, int size, const char* extra,
               int extra_size) {
    Ring& r = w.ring;
    const int total = 1 + size + extra_size;
    if (r.put + total > r.room_end && !make_room(w, total))
        return;
    const char t = tag;
    ring_copy_in(r, r.put, &t, 1);
    ring_copy_in(r, r.put + 1, fields, size);
    if (extra_size > 0)
        ring_copy_in(r, r.put + 1 + size, extra, extra_size);
    r.put += total;
}

void put_report(Worker& w, std::int64_t line, const char* excerpt, int length) {
    if (w.in_writer) {
        // As it would alone: a reader of a slow pipe sees it while the pipe
        // waits, and nothing goes round the ring.
        write_report(*writing, line, excerpt, length);
        return;
    }
    const ReportEvent event = {line, length};
    put_event(w, event_report, &event, sizeof event, excerpt, length);
}

bool hand_over(Worker& w, bool now) {
    Ring& r = w.ring;
    if (w.in_writer) {
        write_handed(w);
        r.room_end = r.taken + ring_bytes;
    } else if (now || r.put - r.written >= hand_over_bytes || r.writer_sleeps > 0) {
        r.written = r.put;
        r.room_end = r.taken + ring_bytes;
        wake_sleepers(r.gate, r.writer_sleeps);
    }
    return !w.cancelled->load(std::memory_order_relaxed) &&
           !stop_all.load(std::memory_order_relaxed);
}

namespace {

void run_job(Worker& w, Job& job) {
    w.chars = 0;
    w.matches = 0;
    w.cancelled = &job.cancelled;
    EndEvent end = {0, 0, 0, false};
    if (!job.cancelled) {
        dos::TextFile part;
        dos::TextFile* file = &job.file;
        std::int64_t start = 0;
        if (!job.whole) {
            // A part holds the lines that start in [from, to): it starts at the
            // first line start there, and ends where the next part starts.
            start = job.from == 0 ? 0
                                  : dos::next_line_start(&job.file, job.from, job.to, w.line_buffer,
                                                         buffer_size);
            if (start >= 0)
                dos::open_part(&job.file, start, job.to, &part);
            file = &part;
        }
        if (start >= 0) {
            const std::int64_t lines = search_text(w, file, start == 0);
            // A Ctrl-Z at a line's start ends the file; so does a cut where
            // the file shrank under the part: later parts are thrown away, and
            // what the file shows is what one core would have read up to there.
            end = {std::max<std::int64_t>(lines, 0), w.chars, w.matches,
                   file->stopped || file->cut};
        }
    }
    // A whole file is done with here, which spares the writer the call; a
    // part's descriptor is shared, and closed by the writer after the last.
    if (job.whole && !w.in_writer)
        dos::close_text(&job.file);
    put_event(w, event_end, &end, sizeof end);
    hand_over(w, true);
}

// ------------------------------------------------------------ the writer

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

std::int64_t file_lines = 0; // lines of the file's parts written so far
// The name its reports show: the typed directory part, then the entry's name.
const char* file_directory = nullptr;
int file_directory_length = 0;
char file_name[dos::name_max + 1];
std::int64_t file_entry = -1;    // the id of the entry of the file being written
std::int64_t stopped_entry = -1; // the entry of the last file a Ctrl-Z ended in a part

// What recounting needs, apart from any worker's.
char recount_read[buffer_size];
char recount_line[buffer_size];

// The trimmed lengths of `count` lines from the checkpoint `from` on, read
// again: a part's checkpoints come every 200 of its own lines, which are not
// the file's when the part starts elsewhere than a multiple of 200.
std::int64_t recount(const Job& job, const CheckpointEvent& from, std::int64_t count) {
    dos::TextFile file;
    dos::open_part(&job.file, from.position, job.file.size, &file);
    file.after_return = from.after_return;
    dos::set_buffer(&file, recount_read, buffer_size);
    std::int64_t chars = 0;
    for (std::int64_t i = 0; i < count && dos::read_line(&file, recount_line, buffer_size) >= 0;
         ++i)
        chars += trim_line(recount_line);
    return chars;
}

// Looks at the keyboard after line `line` of the file; on ESC the run ends
// there, its totals counting exactly the lines up to it.
void poll_at(Writing& wr, std::int64_t line) {
    if (!escape_pressed())
        return;
    const std::int64_t own = line - wr.base;
    std::int64_t chars = wr.last.chars;
    if (own > wr.last.line)
        chars += recount(*wr.job, wr.last, own - wr.last.line);
    run.totals.match_count += wr.matches;
    run.totals.char_total += chars;
    dos::end_program(0);
}

// The looks at the keyboard due at the lines of the file up to `line`.
void polls_through(Writing& wr, std::int64_t line) {
    for (; wr.next_poll <= line; wr.next_poll += poll_interval)
        poll_at(wr, wr.next_poll);
}

// Appends `value` in decimal, left-justified in `width` columns.
char* put_number(char* out, std::uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const int length = n;
    while (n > 0)
        *out++ = digits[--n];
    for (int i = length; i < width; ++i)
        *out++ = ' ';
    return out;
}

// Appends the name shown for a file, its directory part as typed and its
// entry's name, left-justified in 12 columns; returns the end. The columns it
// takes are the field's width.
char* put_shown_name(char* out, const char* directory, int directory_length, const char* name) {
    if (directory_length > 0)
        std::memcpy(out, directory, static_cast<size_t>(directory_length));
    out += directory_length;
    const int name_length = static_cast<int>(std::strlen(name));
    std::memcpy(out, name, static_cast<size_t>(name_length));
    out += name_length;
    for (int i = directory_length + name_length; i < 12; ++i)
        *out++ = ' ';
    return out;
}

// Room for the backspaces over the widest field, the widest name, and the
// rest of a report line.
char line_text[2 * shown_name_max + 40 + excerpt_bytes_max];

// Prints the report line: the field backed over, the name in 12 columns, the
// line number in 4, a colon and the excerpt. Formatted by hand: on a file
// where most lines are reported this is the run's main cost.
void print_report(std::int64_t line_number, const char* excerpt, int length) {
    char* out = put_backspaces(line_text);
    out = put_shown_name(out, file_directory, file_directory_length, file_name);
    *out++ = ' ';
    out = put_number(out, static_cast<std::uint64_t>(line_number), 4);
    *out++ = ':';
    std::memcpy(out, excerpt, static_cast<size_t>(length));
    out += length;
    *out++ = '\n';
    dos::write_console(line_text, static_cast<int>(out - line_text));
}

// Writes the report of line `line` of the search, after the looks at the
// keyboard due before it.
void write_report(Writing& wr, std::int64_t line, const char* excerpt, int length) {
    polls_through(wr, wr.base + line - 1);
    print_report(wr.base + line, excerpt, length);
    ++wr.matches;
}

// Writes the events the worker has handed over, for the search in `writing`.
void write_handed(Worker& w) {
    Ring& r = w.ring;
    const std::int64_t until = w.in_writer ? r.put : r.written.load();
    Writing& wr = *writing;
    std::int64_t at = r.taken;
    while (at < until && !wr.ended) {
        char tag;
        ring_copy_out(r, at, &tag, 1);
        ++at;
        if (tag == event_report) {
            ReportEvent e;
            ring_copy_out(r, at, &e, sizeof e);
            at += sizeof e;
            char excerpt[excerpt_bytes_max];
            ring_copy_out(r, at, excerpt, e.length);
            at += e.length;
            if (!wr.discard)
                write_report(wr, e.line, excerpt, e.length);
        } else if (tag == event_checkpoint) {
            CheckpointEvent e;
            ring_copy_out(r, at, &e, sizeof e);
            at += sizeof e;
            if (!wr.discard) {
                polls_through(wr, wr.base + e.line - 1);
                wr.last = e;
                polls_through(wr, wr.base + e.line);
            }
        } else {
            ring_copy_out(r, at, &wr.end, sizeof wr.end);
            at += sizeof wr.end;
            wr.ended = true;
            if (!wr.discard) {
                polls_through(wr, wr.base + wr.end.lines - 1);
                wr.last.line = wr.end.lines;
                wr.last.chars = wr.end.chars;
                polls_through(wr, wr.base + wr.end.lines);
            }
        }
    }
    r.taken = at;
    if (!w.in_writer)
        wake_sleepers(r.gate, r.worker_sleeps);
}

// Writes the search of `job`, which the writer runs itself or a worker has
// taken or will take.
void write_search(Job& job) {
    Writing wr = {};
    wr.job = &job;
    wr.base = file_lines;
    wr.next_poll = (file_lines / poll_interval + 1) * poll_interval;
    wr.discard = job.cancelled;
    writing = &wr;
    if (!job.in_writer && started == 0)
        job.in_writer = true; // no worker could start: the writer searches it
    if (job.in_writer) {
        run_job(workers[0], job);
    } else {
        wait_until(taken_gate, taken_sleeps, [&] { return job.worker >= 0; });
        Worker& w = workers[job.worker];
        Ring& r = w.ring;
        while (!wr.ended) {
            wait_until(r.gate, r.writer_sleeps, [&] { return r.written > r.taken; });
            write_handed(w);
        }
    }
    writing = nullptr;
    if (!wr.discard) {
        run.totals.match_count += wr.end.matches;
        run.totals.char_total += wr.end.chars;
    }
    file_lines += wr.end.lines;
    if (wr.end.stopped && stopped_entry != file_entry) {
        // The file ends here: its later parts are thrown away.
        stopped_entry = file_entry;
        for (std::int64_t id = written + 1; id < listed && jobs[id % job_max].kind == JobKind::part;
             ++id)
            jobs[id % job_max].cancelled = true;
    }
}

// Formatted by hand, as the report lines are: on many small files it is a
// print for every few lines searched.
void show_progress(const Job& job) {
    char* out = put_backspaces(line_text);
    char* const name = out;
    out = put_shown_name(out, job.argument, job.directory_length, job.name);
    dos::write_console(line_text, static_cast<int>(out - line_text));
    run.field_width = static_cast<int>(out - name);
}

// Writes the oldest job listed.
void write_next() {
    Job& job = jobs[written % job_max];
    if (job.kind == JobKind::message) {
        dos::print("Cannot open %s.\n", job.argument);
    } else if (job.kind == JobKind::entry && !job.opened) {
        show_progress(job);
        dos::flush_console_when_due();
    } else {
        if (job.kind == JobKind::entry) {
            show_progress(job);
            file_lines = 0;
            file_entry = written;
            file_directory = job.argument;
            file_directory_length = job.directory_length;
            std::memcpy(file_name, job.name, sizeof file_name);
        }
        write_search(job);
        if (job.last) {
            dos::close_text(&job.file);
            poll_keyboard();
        }
    }
    ++written;
}

// Calls a worker to what was just handed out, starting one more when none
// is free.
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

// Hands the job `id` to the workers.
void queue_job(std::int64_t id) {
    queue[queued % job_max].store(id, std::memory_order_relaxed);
    ++queued;
    call_worker();
}

// Lists the job of the entry `e`, opened.
void list_entry_job(const Entry& e) {
    Job& job = next_job();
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
            open_entry(id);
            // A worker opens it: meanwhile the jobs listed are written.
            while (e.ticket != 3 * id + 2 && written < listed)
                write_next();
            wait_until(opened_gate, opened_sleeps, [&] { return e.ticket == 3 * id + 2; });
        }
        ++entries_taken;
        list_entry_job(e);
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
    // Files opened ahead of the output, at most 256: half for the jobs, half
    // for the entries.
    const int open_ahead = std::min((dos::descriptors_allowed() - 32) / 2, job_max);
    jobs_ahead = std::clamp(open_ahead / 2, 1, job_max);
    entries_ahead = std::clamp(open_ahead - jobs_ahead, 1, entry_max);
    run_pattern = &pattern;
    workers[0].pattern = &pattern;
    workers[0].in_writer = true;
    dos::gate_open(work_gate);
    dos::gate_open(taken_gate);
    dos::gate_open(opened_gate);
    entries_listed = opens_handed = 0;
    entries_taken = 0;
    opened_sleeps = 0;
    listed = written = 0;
    queued = handed = 0;
    work_sleeps = work_looks = taken_sleeps = 0;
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
    job.worker = -1;
    job.cancelled = false;
    return job;
}

void list_job() {
    Job& job = jobs[listed % job_max];
    const std::int64_t id = listed++;
    if (job.kind == JobKind::entry && job.opened) {
        job.in_writer = allowed == 0 || job.file.stream;
        job.whole = job.in_writer || job.file.size < 4 * part_bytes;
        if (!job.whole) {
            job.to = part_bytes;
            job.last = false;
        }
    } else if (job.kind == JobKind::part) {
        job.in_writer = job.cancelled || allowed == 0;
    }
    if (!job.in_writer && (job.kind == JobKind::part || (job.kind == JobKind::entry && job.opened)))
        queue_job(id);
    if (job.kind == JobKind::entry && job.opened && !job.whole) {
        // The other parts follow at once, each a job of its own.
        const dos::TextFile file = job.file;
        const std::int64_t entry = id;
        for (std::int64_t from = part_bytes; from < file.size; from += part_bytes) {
            Job& part = next_job();
            part.kind = JobKind::part;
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

void finish_work() {
    take_entries(true);
    while (written < listed)
        write_next();
    stop_workers();
}
