// The workers' event rings: what a search puts for the writer, in the order
// of its lines, and its hand-over; and the run of one job in a worker.
#include <algorithm>
#include <cstring>

#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

void run_search(Worker& w, dos::TextFile& whole_file, bool whole, std::int64_t from,
                std::int64_t to, const std::atomic<bool>& cancelled, bool now) {
    w.chars = 0;
    w.matches = 0;
    w.cancelled = &cancelled;
    EndEvent end = {0, 0, 0, false};
    if (!cancelled) {
        dos::TextFile part;
        dos::TextFile* file = &whole_file;
        std::int64_t start = 0;
        if (!whole) {
            // A part holds the lines that start in [from, to): it starts at the
            // first line start there, and ends where the next part starts.
            start = from == 0
                        ? 0
                        : dos::next_line_start(&whole_file, from, to, w.line_buffer, buffer_size);
            if (start >= 0)
                dos::open_part(&whole_file, start, to, &part);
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
    if (whole && !w.in_writer)
        dos::close_text(&whole_file);
    put_event(w, event_end, &end, sizeof end);
    hand_over(w, now);
}

void run_job(Worker& w, Job& job) {
    run_search(w, job.file, job.whole, job.from, job.to, job.cancelled, true);
}

} // namespace work_share

using namespace work_share;

namespace {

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
                [&] { return r.put + size <= r.taken + ring_bytes || w.share->stop_all; });
    r.room_end = r.taken + ring_bytes;
    return r.put + size <= r.room_end;
}

} // namespace

void put_event(Worker& w, EventTag tag, const void* fields, int size, const char* extra,
               int extra_size) {
    if (w.probing)
        return; // a probe's search keeps nothing but its counts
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
        write_report(*w.share, line, excerpt, length);
        return;
    }
    const ReportEvent event = {line, length};
    put_event(w, event_report, &event, sizeof event, excerpt, length);
}

bool hand_over(Worker& w, bool now) {
    if (w.probing)
        return w.matches == 0 && !w.share->stop_all.load(std::memory_order_relaxed);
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
           !w.share->stop_all.load(std::memory_order_relaxed);
}
