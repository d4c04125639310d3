// The probes: while a search with wildcards reads a folder, which takes a
// single thread a good share of a run over many small files, the workers
// would otherwise wait. They search the regular files it lists meanwhile,
// in the folder's order, with no output, and keep for each quiet one what
// its search gives; the walk, handing the names out sorted, settles those
// without opening them again, and every other entry is searched in order as
// ever. So the output is that of one core.
#include <algorithm>
#include <cstring>

#include "run/work.h"
#include "run/work_share.h"

namespace work_share {

namespace {

// Probes filled before the workers are told of them.
constexpr int probe_run = 16;

// Workers that probe, at most: the walk keeps 32 descriptors spare beyond
// the files it opens ahead, and a probe holds one while it runs.
constexpr int probers_max = 16;

// The workers that probe: all but one, which the walk's listing keeps for
// itself, since all of the run waits for it; at most probers_max.
int probers(const WorkShare& s) {
    return std::min(s.allowed - 1, probers_max);
}

// What calls off a probe: nothing but the end of the run.
constinit const std::atomic<bool> never_cancelled{false};

// A quiet search as Entry::quiet has it: lines (at most 255) in bits 23 to
// 30, characters (fewer than 2^23) in bits 0 to 22, and bit 31 set, so that
// it is never 0.
constexpr std::int64_t quiet_chars_end = 1 << 23;
static_assert(poll_interval <= 255);
std::uint32_t quiet_result(std::int64_t lines, std::int64_t chars) {
    return std::uint32_t{1} << 31 | static_cast<std::uint32_t>(lines) << 23 |
           static_cast<std::uint32_t>(chars);
}

// Searches the file `name` of the folder `folder` with no output, and keeps
// its result under `index` when it is quiet: the whole file read, no report,
// and no more lines than the writer may take with no look at the keyboard
// inside it (which would read the lines again). A file of four parts or
// more, which would be searched in parts, is left alone.
void run_probe(Worker& w, int folder, const char* name, int index) {
    dos::TextFile file;
    if (dos::open_text_in(folder, name, 0, &file) != 0)
        return;
    if (file.stream || file.size >= 4 * w.share->part_bytes || file.size >= quiet_chars_end) {
        dos::close_text(&file);
        return;
    }
    w.chars = 0;
    w.matches = 0;
    w.cancelled = &never_cancelled;
    w.probing = true;
    const std::int64_t lines = search_text(w, &file, true);
    w.probing = false;
    const bool quiet = lines >= 0 && lines <= poll_interval && w.matches == 0 &&
                       w.chars < quiet_chars_end && !file.stopped && !file.cut &&
                       !w.share->stop_all;
    const std::int64_t chars = w.chars;
    dos::close_text(&file);
    if (quiet)
        w.share->probes.results[index].store(quiet_result(lines, chars), std::memory_order_relaxed);
}

// The watch's calls, on the walk's thread.

// A pass starts: what an earlier one found is forgotten.
void probes_begin(void* context, int folder) {
    Probes& p = static_cast<WorkShare*>(context)->probes;
    for (int i = 0; i < p.known; ++i)
        p.results[i].store(0, std::memory_order_relaxed);
    p.known = 0;
    p.folder = folder;
    p.open = true;
}

// Lists the file for a probe, when its slot is free and its name fits;
// otherwise it goes unprobed, to be searched in order.
void probes_listed(void* context, int index, const char* name) {
    WorkShare& s = *static_cast<WorkShare*>(context);
    Probes& p = s.probes;
    const size_t size = std::strlen(name) + 1;
    if (size > sizeof(ProbeSlot::name))
        return;
    const std::int64_t id = p.filled;
    ProbeSlot& slot = p.slots[id % probe_slots];
    if (id >= probe_slots &&
        slot.state.load(std::memory_order_acquire) != 3 * (id - probe_slots) + 2)
        return;
    slot.index = index;
    std::memcpy(slot.name, name, size);
    slot.state.store(3 * id, std::memory_order_relaxed);
    p.filled = id + 1;
    p.known = std::max(p.known, index + 1);
    // Handed out a run at a time: the workers that look for probes read the
    // count, and each change of it costs the walk their copies of its line.
    if (p.filled % probe_run != 0)
        return;
    p.listed.store(p.filled, std::memory_order_release);
    call_worker(s, probers(s));
}

// The pass is read: no probe starts from here on, and the walk waits for
// those running, which may read its folder's descriptor until they are done.
// The probes never taken are given up.
void probes_end(void* context) {
    Probes& p = static_cast<WorkShare*>(context)->probes;
    p.open = false;
    while (p.running != 0)
        pause();
    for (std::int64_t id = p.handed; id < p.filled; ++id)
        p.slots[id % probe_slots].state.store(3 * id + 2, std::memory_order_relaxed);
    p.listed = p.handed = p.filled;
}

dos::ListingWatch watch;

} // namespace

bool probe_waiting(const Probes& p) {
    return p.open.load(std::memory_order_relaxed) &&
           p.handed.load(std::memory_order_relaxed) < p.listed.load(std::memory_order_relaxed);
}

bool take_probe(Worker& w, int index) {
    Probes& p = w.share->probes;
    if (index > probers(*w.share) || !probe_waiting(p))
        return false;
    // Counted before the pass is seen open, as probes_end counts after it
    // closes the pass: either this sees it closed, or the walk waits.
    ++p.running;
    bool taken = false;
    std::int64_t next = p.handed;
    if (p.open && next < p.listed && p.handed.compare_exchange_strong(next, next + 1)) {
        ProbeSlot& slot = p.slots[next % probe_slots];
        char name[probe_name_max + 1];
        std::strcpy(name, slot.name);
        const int listing = slot.index;
        slot.state.store(3 * next + 2, std::memory_order_release);
        run_probe(w, p.folder, name, listing);
        taken = true;
    }
    --p.running;
    return taken || probe_waiting(p);
}

} // namespace work_share

using namespace work_share;

void start_probes(WorkShare& s) {
    if (s.allowed < 2)
        return;
    watch = {&s, probes_begin, probes_listed, probes_end};
    dos::watch_listings(&watch);
}

void stop_probes() {
    dos::watch_listings(nullptr);
}

std::uint32_t probe_result(const WorkShare& s) {
    const int index = dos::listing_index();
    if (index < 0 || index >= s.probes.known)
        return 0;
    return s.probes.results[index].load(std::memory_order_relaxed);
}
