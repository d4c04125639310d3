// The writer: what the searches found, written in the run's order from the
// workers' rings (or at once, for the searches it runs itself), with the
// progress fields, the report lines and the looks at the keyboard due
// between them.
#include <algorithm>
#include <cstring>

#include "match/kernels.h"
#include "run/run.h"
#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

namespace {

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

// The search's end, in wr.end: the looks at the keyboard due up to it.
void take_end(Writing& wr) {
    wr.ended = true;
    if (!wr.discard) {
        polls_through(wr, wr.base + wr.end.lines - 1);
        wr.last.line = wr.end.lines;
        wr.last.chars = wr.end.chars;
        polls_through(wr, wr.base + wr.end.lines);
    }
}

// "00" to "99": the digits of a line number two at a time.
struct TwoDigits {
    char pairs[200];
};
constexpr TwoDigits make_two_digits() {
    TwoDigits t = {};
    for (std::size_t i = 0; i < 100; ++i) {
        t.pairs[2 * i] = static_cast<char>('0' + i / 10);
        t.pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
constexpr TwoDigits two_digits = make_two_digits();

// Appends `value` in decimal, left-justified in `width` columns (at most
// 20): the digits from the last ones back, two at a time, then copied in
// one piece of 20 bytes, of a size the compiler copies without a call; out
// has room for them, and what follows the number is written over what
// follows its digits.
char* put_number(char* out, std::uint64_t value, int width) {
    constexpr int digits_max = 20;
    char digits[2 * digits_max];
    char* first = digits + digits_max;
    for (; value >= 100; value /= 100)
        std::memcpy(first -= 2, two_digits.pairs + 2 * (value % 100), 2);
    if (value >= 10)
        std::memcpy(first -= 2, two_digits.pairs + 2 * value, 2);
    else
        *--first = static_cast<char>('0' + value);
    const int length = static_cast<int>(digits + digits_max - first);
    std::memcpy(out, first, digits_max);
    out += length;
    if (length < width) {
        std::memset(out, ' ', static_cast<size_t>(width - length));
        out += width - length;
    }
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
// rest of a report line, and for the 64 bytes of a short lead and the 20 of
// a number copied whole.
char line_text[2 * shown_name_max + 64 + 40 + excerpt_bytes_max];

// Prints the report line: the field backed over, the name in 12 columns, the
// line number in 4, a colon and the excerpt, its tabs as spaces. Formatted
// by hand: on a file where most lines are reported this is the run's main
// cost.
void print_report(WorkShare& s, std::int64_t line_number, const char* excerpt, int length) {
    // The same for every report of the file while the field's width holds.
    if (s.report_lead_field != run.field_width) {
        char* lead = put_backspaces(s.report_lead);
        lead = put_shown_name(lead, s.file_directory, s.file_directory_length, s.file_name);
        *lead++ = ' ';
        s.report_lead_length = static_cast<int>(lead - s.report_lead);
        s.report_lead_field = run.field_width;
    }
    // Most leads are short: copied as 64 bytes, a size copied without a
    // call, which what follows writes over.
    static_assert(sizeof s.report_lead >= 64);
    std::memcpy(line_text, s.report_lead,
                s.report_lead_length <= 64 ? 64 : static_cast<size_t>(s.report_lead_length));
    char* out = line_text + s.report_lead_length;
    out = put_number(out, static_cast<std::uint64_t>(line_number), 4);
    *out++ = ':';
    match_kernels.copy_shown(out, excerpt, length);
    out += length;
    *out++ = '\n';
    dos::write_console(line_text, static_cast<int>(out - line_text));
}

} // namespace

void write_report(WorkShare& s, std::int64_t line, const char* excerpt, int length) {
    Writing& wr = s.writing;
    polls_through(wr, wr.base + line - 1);
    print_report(s, wr.base + line, excerpt, length);
    ++wr.matches;
}

void write_handed(Worker& w) {
    Ring& r = w.ring;
    const std::int64_t until = w.in_writer ? r.put : r.written.load();
    WorkShare& s = *w.share;
    Writing& wr = s.writing;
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
                write_report(s, e.line, excerpt, e.length);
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
            take_end(wr);
        }
    }
    r.taken = at;
    if (!w.in_writer) {
        wake_sleepers(r.gate, r.worker_sleeps);
        // A worker whose ring is all taken may take any job queued.
        if (at == r.written && s.handed < s.queued)
            wake_sleepers(s.work_gate, s.work_sleeps);
    }
}

namespace {

// Writes the search of `job`, of id `job_id`, which the writer runs itself or a
// worker has taken or will take. A queued job that no worker has taken
// after a while the writer takes itself: the workers may all hold searches
// of later entries in their rings, which they may not put it before.
void write_search(WorkShare& s, Job& job, std::int64_t job_id) {
    Writing& wr = s.writing;
    wr = {};
    wr.job = &job;
    wr.base = s.file_lines;
    wr.next_poll = (s.file_lines / poll_interval + 1) * poll_interval;
    wr.discard = job.cancelled;
    if (!job.in_writer && s.started == 0)
        job.in_writer = true; // no worker could start: the writer searches it
    std::int64_t claim = 128 * job_id;
    if (!job.in_writer && job.quiet == 0) {
        for (int spins = 0; spins < writer_spin_max && job.claim == claim; ++spins)
            pause();
        if (job.claim.compare_exchange_strong(claim, claim + 1)) {
            job.in_writer = true;
            wake_sleepers(s.work_gate, s.work_sleeps); // the workers pass over it
        }
    }
    if (job.quiet != 0) {
        // What a probe found: the end a quiet search puts, with nothing before.
        wr.end = {quiet_lines(job.quiet), quiet_chars(job.quiet), 0, false};
        take_end(wr);
    } else if (job.in_writer) {
        run_job(s.workers[0], job);
    } else {
        Worker& w = s.workers[claim - 128 * job_id - 1];
        Ring& r = w.ring;
        while (!wr.ended) {
            wait_until(r.gate, r.writer_sleeps, [&] { return r.written > r.taken; });
            write_handed(w);
        }
    }
    if (!wr.discard) {
        run.totals.match_count += wr.end.matches;
        run.totals.char_total += wr.end.chars;
    }
    s.file_lines += wr.end.lines;
    if (wr.end.stopped && s.stopped_entry != s.file_entry) {
        // The file ends here: its later parts are thrown away.
        s.stopped_entry = s.file_entry;
        for (std::int64_t id = s.written + 1;
             id < s.listed && s.jobs[id & s.slot_mask].kind == JobKind::part; ++id)
            s.jobs[id & s.slot_mask].cancelled = true;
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

} // namespace

void write_next(WorkShare& s) {
    Job& job = s.jobs[s.written & s.slot_mask];
    if (job.kind == JobKind::message) {
        dos::print("Cannot open %s.\n", job.argument);
    } else if (job.kind == JobKind::entry && !job.opened) {
        show_progress(job);
        dos::flush_console_when_due();
    } else {
        if (job.kind == JobKind::entry) {
            show_progress(job);
            s.file_lines = 0;
            s.file_entry = s.written;
            s.file_directory = job.argument;
            s.file_directory_length = job.directory_length;
            std::memcpy(s.file_name, job.name, std::strlen(job.name) + 1);
            s.report_lead_field = -1;
        }
        write_search(s, job, s.written);
        if (job.last) {
            dos::close_text(&job.file);
            poll_keyboard();
        }
    }
    ++s.written;
}

} // namespace work_share
