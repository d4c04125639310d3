#!/usr/bin/env python3
"""Turns the results folder that bench/run fills into Markdown tables."""

import json
import os
import sys

PEERS = [("ugrep", "ugrep -Z{k}", 20.0), ("agrep", "agrep -{k}", 3.0), ("tre-agrep", "tre-agrep -E {k}", None)]
RSS_TARGET_KB = 4096
SMALL_TARGET = 1.5
UTF8_TARGET = 1.25  # UTF-8 time over code page 437 time, same characters
WORST_TARGET_MBS = 50.0
CORES_SPEEDUP = 0.6  # one core's time over all cores', at least this times min(cores, 8)
CORES_RSS_PER_WORKER_KB = 1024  # on top of RSS_TARGET_KB, one worker per usable core
ISA_TARGET = 1.5  # the 128-bit kernels' time over that of the build of every form, one core
ISA_FORMS = [("all", "every form"), ("128", "128-bit alone"), ("plain", "byte by byte alone")]
# tolvar's time over the peer's, at most
PEER_TARGETS = {"agrep": 1 / 3, "ugrep": 0.05}

WORST_LINES = {
    "e": "`e` × 100",
    "jkwz": "`jkwz` × 25 (no class)",
    "e-blank": "`e .` repeated (blanks between)",
    "e-dot": "`e.e. ` × 20",
    "prose": "the prose, whole lines",
    "acgt": "random A, C, G, T",
    "binary": "random 0 and 1",
    "eacute-utf8": "`é` × 100",
    "eacute-cp437": "`é` × 100",
    "e-1000": "`e` × 1000",
    "e-10000": "`e` × 10000",
    "e-dot-1000": "`e.e. ` × 200",
    "jkwz-1000": "`jkwz` × 250 (no class)",
    "binary-1000": "1000 random 0 and 1",
    "ea-1000": "1000 random e and a",
    "eacute-cp437-1000": "`é` × 1000",
}


def load(res):
    facts = {}
    with open(os.path.join(res, "facts.tsv")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            facts[key] = value
    return facts


def medians(path):
    """Median seconds of each named command of one hyperfine export."""
    try:
        with open(path) as f:
            return {r["command"]: r["median"] for r in json.load(f)["results"]}
    except FileNotFoundError:
        return {}


def num(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def secs(t):
    if t is None:
        return "—"
    return "%.3f" % t if t < 10 else "%.1f" % t


def times(r):
    if r >= 100:
        return "%.0f×" % r
    return "%.1f×" % r


def mbs(nbytes, t):
    return "%.0f" % (nbytes / 1e6 / t) if t else "—"


def peer_cell(facts, res, rid, peer, tol):
    """The peer's time on the whole corpus, how many times slower than
    tolvar it is, and its match count; with the speed-up for the target."""
    mode = facts.get("%s.%s.mode" % (rid, peer))
    count = facts.get("%s.%s.count" % (rid, peer), "")
    if mode == "full":
        t = medians(os.path.join(res, rid + ".main.json")).get(peer)
        if t is None or not tol:
            return "—", None
        r = t / tol
        return "%s, %s, %s" % (secs(t), times(r), count), r
    if mode == "slice":
        m = medians(os.path.join(res, "%s.%s.json" % (rid, peer)))
        sb = num(facts.get("%s.%s.slice_bytes" % (rid, peer)))
        if peer not in m or not m.get("tolvar") or not sb:
            return "—", None
        r = m[peer] / m["tolvar"]
        whole = m[peer] * num(facts["prose_bytes"]) / sb
        return "~%s, %s, %s (on %.1f MB)" % (secs(whole), times(r), count, sb / 1e6), r
    if mode == "timeout":
        bound = num(facts.get("%s.%s.bound" % (rid, peer)))
        if not bound or not tol:
            return "timed out", None
        r = bound / tol
        return ">%.0f, >%s (over %ss on %.1f MB)" % (
            bound,
            times(r),
            "%.0f" % (bound * num(facts["base_bytes"]) / num(facts["prose_bytes"])),
            num(facts["base_bytes"]) / 1e6,
        ), r
    if mode == "na":
        return "n/a: " + facts.get("%s.%s.note" % (rid, peer), "?"), None
    return "—", None


def prose_table(facts, res):
    nbytes = num(facts["prose_bytes"])
    head = ["text", "errors", "tolvar s", "tolvar MB/s", "tolvar matches", "grep -F -c s", "grep matches",
            "tolvar/grep", "cat s"]
    head += [label.replace("{k}", "k") for _, label, _ in PEERS]
    head += ["tolvar peak RSS KB", "target met"]
    rows = []
    for rid in facts["ids"].split():
        m = medians(os.path.join(res, rid + ".main.json"))
        tol, grep, cat = m.get("tolvar"), m.get("grep"), m.get("cat")
        missed = []
        ratio = tol / grep if tol and grep else None
        target = num(facts[rid + ".grep_target"])
        if ratio is not None and ratio > target:
            missed.append("grep")
        cells = []
        for peer, _, need in PEERS:
            cell, r = peer_cell(facts, res, rid, peer, tol)
            cells.append(cell)
            count = num(facts.get("%s.%s.count" % (rid, peer)))
            if peer == "agrep" and not count:
                need = None  # agrep only sets a bar where it finds something
            if need and r is not None and r < need:
                missed.append(peer)
        rss = num(facts.get(rid + ".rss"))
        if rss is not None and rss > RSS_TARGET_KB:
            missed.append("RSS")
        grep_cell = secs(grep)
        if facts.get(rid + ".grep_mode") == "lines" and grep is not None:
            grep_cell += " (-F, lines)"
        rows.append(["`%s`" % facts[rid + ".text"], facts[rid + ".errors"], secs(tol), mbs(nbytes, tol),
                     facts.get(rid + ".tolvar.count") or "?", grep_cell, facts.get(rid + ".grep.count", "?"),
                     "%.2f (≤ %.1f)" % (ratio, target) if ratio is not None else "—", secs(cat)]
                    + cells + ["%.0f" % rss if rss is not None else "—",
                               "no: " + ", ".join(missed) if missed else "yes"])
    return head, rows


def small_table(facts, res):
    m = medians(os.path.join(res, "small.json"))
    tol, grep, cat = m.get("tolvar"), m.get("grep"), m.get("cat")
    ratio = tol / grep if tol and grep else None
    rss = num(facts.get("small.rss"))
    missed = []
    if ratio is not None and ratio > SMALL_TARGET:
        missed.append("grep")
    if rss is not None and rss > RSS_TARGET_KB:
        missed.append("RSS")
    nbytes = num(facts["small.bytes"])
    head = ["input", "MB", "tolvar s", "tolvar MB/s", "tolvar matches", "grep -F -c s", "grep matches",
            "tolvar/grep", "cat s", "tolvar peak RSS KB", "target met"]
    row = ["`assembly` in %s files" % facts["small.files"], "%.1f" % (nbytes / 1e6), secs(tol), mbs(nbytes, tol),
           facts.get("small.tolvar.count") or "?", secs(grep), facts.get("small.grep.count", "?"),
           "%.2f (≤ %.1f)" % (ratio, SMALL_TARGET) if ratio is not None else "—", secs(cat),
           "%.0f" % rss if rss is not None else "—", "no: " + ", ".join(missed) if missed else "yes"]
    return head, [row]


def oneline_table(facts):
    nbytes = num(facts["oneline.bytes"])
    t, rss = num(facts.get("oneline.seconds")), num(facts.get("oneline.rss"))
    gt, grss = num(facts.get("oneline.grep.seconds")), num(facts.get("oneline.grep.rss"))
    head = ["input", "MB", "tolvar s (1 run)", "tolvar MB/s", "tolvar peak RSS KB", "grep -F -c s (1 run)",
            "grep peak RSS KB", "target met"]
    met = "—" if rss is None else ("yes" if rss <= RSS_TARGET_KB else "no: RSS")
    row = ["`assembly` in one line", "%.0f" % (nbytes / 1e6), secs(t), mbs(nbytes, t),
           "%.0f" % rss if rss is not None else "—", secs(gt), "%.0f" % grss if grss is not None else "—", met]
    return head, [row]


def accents_table(facts, res):
    ub, cb, pb = num(facts["accents.utf8.bytes"]), num(facts["accents.cp437.bytes"]), num(facts["prose_bytes"])
    head = ["text", "UTF-8 s", "UTF-8 MB/s", "UTF-8 matches", "code page 437 s", "code page 437 MB/s",
            "code page 437 matches", "ASCII prose MB/s", "grep -F -c s (UTF-8)", "cat s (UTF-8)"]
    rows = []
    for aid in facts.get("accent_ids", "").split():
        m = medians(os.path.join(res, aid + ".json"))
        u, c, a = m.get("utf8"), m.get("cp437"), m.get("ascii")
        rows.append(["`%s`" % facts[aid + ".text"], secs(u), mbs(ub, u), facts.get(aid + ".utf8.count", "?"),
                     secs(c), mbs(cb, c), facts.get(aid + ".cp437.count", "?"), mbs(pb, a),
                     secs(m.get("grep")), secs(m.get("cat"))])
    return head, rows


SCRIPT_PER_BYTE_TARGET = 1.3  # a word's time per byte over évolution's on the UTF-8 prose
# Each text's target: its time per byte over évolution's, or its time over grep's.
SCRIPT_TARGETS = {"москва": ("per byte", SCRIPT_PER_BYTE_TARGET), "ファイル": ("per byte", SCRIPT_PER_BYTE_TARGET),
                  "文字列": ("grep", 2.0)}


def scripts_table(facts, res):
    aid = find(facts, "accent_ids", "évolution")
    evo = None
    if aid:
        t = medians(os.path.join(res, aid + ".json")).get("utf8")
        evo = t / num(facts["accents.utf8.bytes"]) if t else None
    head = ["text", "file", "MB", "tolvar s", "MB/s", "matches", "`grep -F -i -c` s", "grep matches",
            "tolvar / grep", "per byte / `évolution`", "target", "cat s", "peak RSS KB"]
    rows = []
    for sid in facts.get("script_ids", "").split():
        m = medians(os.path.join(res, sid + ".json"))
        b = num(facts[sid + ".bytes"])
        t, g = m.get("tolvar"), m.get("grep")
        kind, most = SCRIPT_TARGETS.get(facts[sid + ".text"], (None, None))
        target = ("≤ %.1f× per byte" if kind == "per byte" else "≤ %.1f× grep") % most if kind else "—"
        rows.append(["`%s`" % facts[sid + ".text"], facts[sid + ".file"], "%.1f" % (b / 1e6), secs(t), mbs(b, t),
                     facts.get(sid + ".count", "?"), secs(g), facts.get(sid + ".grep.count", "?"),
                     "%.2f×" % (t / g) if t and g else "—",
                     "%.2f×" % (t / b / evo) if t and evo else "—", target, secs(m.get("cat")),
                     facts.get(sid + ".rss", "?")])
    return head, rows


def phrases_table(facts, res):
    """Each text beside grep -F -c, after a change and, when given, before it."""
    before = bool(facts.get("phrases.before"))
    head = ["text", "file", "tolvar s"]
    if before:
        head += ["before s"]
    head += ["`grep -F -c` s", "tolvar / grep"]
    if before:
        head += ["before / grep"]
    head += ["target", "MB/s", "instructions / byte"]
    if before:
        head += ["before"]
    head += ["peak RSS KB"]
    rows = []
    for pid in facts.get("phrase_ids", "").split():
        m = medians(os.path.join(res, pid + ".json"))
        b = num(facts[pid + ".bytes"])
        t, o, g = m.get("after"), m.get("before"), m.get("grep")
        text = facts[pid + ".text"]
        target = facts.get(pid + ".target")
        row = ["`%s`" % (text if len(text) <= 24 else text[:21] + "..."), facts[pid + ".file"], secs(t)]
        if before:
            row += [secs(o)]
        row += [secs(g), "%.2f×" % (t / g) if t and g else "—"]
        if before:
            row += ["%.2f×" % (o / g) if o and g else "—"]
        row += ["≤ %s×" % target if target else "≥ %.0f MB/s" % WORST_TARGET_MBS, mbs(b, t),
                facts.get(pid + ".after.ipb", "—")]
        if before:
            row += [facts.get(pid + ".before.ipb", "—")]
        row += [facts.get(pid + ".rss", "?")]
        rows.append(row)
    return head, rows


def cores_target(facts):
    return CORES_SPEEDUP * min(int(facts["cores.usable"]), 8)


def cores_rss_target(workers):
    return RSS_TARGET_KB + CORES_RSS_PER_WORKER_KB * workers


def cores_input(facts, cid, size=False):
    mb = " (%.1f MB)" % (num(facts[cid + ".bytes"]) / 1e6) if size else ""
    if facts[cid + ".input"] == "small":
        return "%s small files%s" % (facts[cid + ".files"], mb)
    if facts[cid + ".input"] != "prose":
        shown = facts.get(cid + ".shown") or "*"
        if "/" in shown:
            return "%s files in folders of %s/, named by the shell as %s%s" % (
                facts[cid + ".files"], facts[cid + ".input"], shown, mb)
        return "%s files in one folder, %s/%s%s" % (facts[cid + ".files"], facts[cid + ".input"], shown, mb)
    return "the prose%s" % mb


def cores_table(facts, res):
    n = int(facts["cores.usable"])
    target = cores_target(facts)
    head = ["input", "text", "tolvar all cores s", "tolvar 1 core s", "1 core / all cores", "rg -F -c s",
            "tolvar/rg", "grep -F -c 1 core s", "tolvar/grep, 1 core", "matches (all / 1 / rg / grep)",
            "peak RSS KB (all / 1 / rg / grep)", "target met"]
    rows = []
    for cid in facts.get("cores.ids", "").split():
        m = medians(os.path.join(res, cid + ".json"))
        tall, tone, trg, tgrep = m.get("all"), m.get("one"), m.get("rg"), m.get("grep")
        speedup = tone / tall if tone and tall else None
        vs_rg = tall / trg if tall and trg else None
        vs_grep = tone / tgrep if tone and tgrep else None
        missed = []
        # The speed-up is a target on the one large file only.
        prose = facts[cid + ".input"] == "prose"
        if prose and speedup is not None and speedup < target:
            missed.append("speed-up")
        rg_target = num(facts.get(cid + ".rg_target")) or 1.0
        grep_target = facts.get(cid + ".grep_target", "1.0")
        if vs_rg is not None and vs_rg > rg_target:
            missed.append("rg")
        if not prose and grep_target != "none" and vs_grep is not None and vs_grep > float(grep_target):
            missed.append("grep")
        for who, workers in [("all", n), ("one", 1)]:
            rss = num(facts.get("%s.%s.peak" % (cid, who)))
            if rss is not None and rss > cores_rss_target(workers):
                missed.append("RSS " + ("all" if who == "all" else "1 core"))
        counts = [facts.get("%s.%s.count" % (cid, w)) or "—" for w in ("all", "one", "rg", "grep")]
        if counts[1] != "—" and counts[0] != counts[1]:
            missed.append("counts differ")
        rsss = [facts.get("%s.%s.peak" % (cid, w)) or "—" for w in ("all", "one", "rg", "grep")]
        if speedup is None:
            speedup_cell = "—"
        else:
            speedup_cell = "%.2f×" % speedup + (" (≥ %s×)" % short(target) if prose else "")
        rows.append([cores_input(facts, cid, True), "`%s`" % facts[cid + ".text"], secs(tall), secs(tone),
                     speedup_cell, secs(trg),
                     "%.2f (≤ %s)" % (vs_rg, short(rg_target)) if vs_rg is not None else "—", secs(tgrep),
                     "%.2f" % vs_grep + ("" if prose or grep_target == "none" else " (≤ %s)" % grep_target)
                     if vs_grep is not None else "—",
                     " / ".join(counts), " / ".join(rsss),
                     "no: " + ", ".join(missed) if missed else "yes"])
    return head, rows


def cores_summary(facts):
    n, total = facts["cores.usable"], facts.get("cores.machine", "?")
    line = "%s of the machine's %s cores (affinity %s, mask %s" % (n, total, facts.get("cores.list", "?"),
                                                                   facts.get("cores.mask", "?"))
    if facts.get("cores.threads_per_core"):
        line += ", %s thread(s) per core" % facts["cores.threads_per_core"]
    line += ")"
    if facts.get("cores.quota"):
        line += ", under a CPU quota of %s cores" % facts["cores.quota"]
    return line


def find(facts, ids_key, text):
    for rid in facts.get(ids_key, "").split():
        if facts.get(rid + ".text") == text:
            return rid
    return None


def peer_pair(facts, res, rid, peer):
    """tolvar's and the peer's times from the one hyperfine run that had
    both, and whether the peer's time is only a lower bound."""
    mode = facts.get("%s.%s.mode" % (rid, peer))
    if mode == "full":
        m = medians(os.path.join(res, rid + ".main.json"))
        return m.get("tolvar"), m.get(peer), "", False
    if mode == "slice":
        m = medians(os.path.join(res, "%s.%s.json" % (rid, peer)))
        sb = num(facts.get("%s.%s.slice_bytes" % (rid, peer)))
        return m.get("tolvar"), m.get(peer), " (on %.1f MB)" % (sb / 1e6) if sb else "", False
    if mode == "timeout":
        m = medians(os.path.join(res, rid + ".main.json"))
        return m.get("tolvar"), num(facts.get("%s.%s.bound" % (rid, peer))), " (peer cut off)", True
    return None, None, "", False


def short(x):
    """1.0, 1.25, 0.33, 0.05: two decimals at most, one at least."""
    t = ("%.2f" % x).rstrip("0")
    return t + "0" if t.endswith(".") else t


def verdict(ratio, target, bound=False):
    """'yes' or 'no' for ratio <= target; a ratio that is an upper bound
    (the peer did not finish) only settles a 'yes'."""
    if ratio is None:
        return "—"
    if ratio <= target:
        return "yes"
    return "unknown" if bound else "no"


def target_rows(facts, res):
    rows = []

    def add(work, tol, peer, target, bound=False, where=""):
        ratio = tol / peer if tol and peer else None
        cell = "—" if ratio is None else ("< " if bound else "") + ("%.2f×" if ratio >= 1 else "%.3f×") % ratio
        rows.append([work + where, secs(tol), ("> " if bound else "") + secs(peer), cell,
                     "≤ %s×" % short(target), verdict(ratio, target, bound)])

    long = facts.get("long")
    for text, label in [("assembly", "`assembly`"), ("Elizabeth", "`Elizabeth`"),
                        ("the children of Israel", "`the children of Israel`"),
                        (long, "80-character text")]:
        rid = find(facts, "ids", text)
        if not rid:
            continue
        m = medians(os.path.join(res, rid + ".main.json"))
        add("%s (%s errors) vs `grep -F -c`" % (label, facts[rid + ".errors"]), m.get("tolvar"), m.get("grep"),
            num(facts[rid + ".grep_target"]))
    rid = find(facts, "ids", "a")
    if rid:
        m = medians(os.path.join(res, rid + ".main.json"))
        add("`a` (%s report lines) vs `grep -F a`, both `| cat`" % facts.get(rid + ".tolvar.count", "?"),
            m.get("tolvar"), m.get("grep"), num(facts[rid + ".grep_target"]))
    aid = find(facts, "accent_ids", "évolution")
    if aid:
        m = medians(os.path.join(res, aid + ".json"))
        add("`évolution`, UTF-8 prose vs the same in code page 437", m.get("utf8"), m.get("cp437"), UTF8_TARGET)
        add("`évolution` on the UTF-8 prose vs `grep -F -c`", m.get("utf8"), m.get("grep"), 1.0)
        evo = m.get("utf8") / num(facts["accents.utf8.bytes"]) if m.get("utf8") else None
        for sid in facts.get("script_ids", "").split():
            text, b = facts[sid + ".text"], num(facts[sid + ".bytes"])
            kind, most = SCRIPT_TARGETS.get(text, (None, None))
            sm = medians(os.path.join(res, sid + ".json"))
            if kind == "per byte":
                add("`%s` on the %s text vs `évolution` at its time per byte" % (text, facts[sid + ".file"]),
                    sm.get("tolvar"), evo * b if evo else None, most)
            elif kind == "grep":
                add("`%s` on the %s text vs `grep -F -i -c`" % (text, facts[sid + ".file"]), sm.get("tolvar"),
                    sm.get("grep"), most)
    isa_label = {"prose.txt": "the prose", "accents-utf-8.txt": "the UTF-8 prose"}
    for iid in facts.get("isa_ids", "").split():
        m = medians(os.path.join(res, iid + ".json"))
        text = facts[iid + ".text"]
        label = "80-character text" if text == facts.get("long") else "`%s`" % text
        add("%s on %s, the 128-bit kernels alone vs the build of every form"
            % (label, isa_label.get(facts[iid + ".file"], facts[iid + ".file"])),
            m.get("128"), m.get("all"), ISA_TARGET)
    if facts.get("isa_ids"):
        differ = [iid for iid in facts["isa_ids"].split()
                  if len({facts.get("%s.%s.count" % (iid, f)) for f, _ in ISA_FORMS}) != 1]
        rows.append(["the same match count in each form of the kernels (%d rows)" % len(facts["isa_ids"].split()),
                     "", "", "", "equal", "no: " + ", ".join(differ) if differ else "yes"])
        peaks = [(num(facts.get("%s.%s.peak" % (iid, f))), "%s %s" % (iid, f))
                 for iid in facts["isa_ids"].split() for f, _ in ISA_FORMS]
        peaks = [(v, k) for v, k in peaks if v is not None]
        if peaks:
            top, where = max(peaks)
            rows.append(["peak memory of each form of the kernels (%d runs; largest: %s)" % (len(peaks), where),
                         "%.0f KB" % top, "", "", "≤ %d KB" % RSS_TARGET_KB,
                         "yes" if top <= RSS_TARGET_KB else "no"])
    if facts.get("small.files"):
        m = medians(os.path.join(res, "small.json"))
        add("`assembly` over %s small files vs `grep -F -c`" % facts["small.files"], m.get("tolvar"),
            m.get("grep"), SMALL_TARGET)
    for text, peer, label in [("assembly", "agrep", "agrep -2 -i"), ("Elizabeth", "agrep", "agrep -2 -i"),
                              ("assembly", "ugrep", "ugrep -Z2 -i -c -J1")]:
        rid = find(facts, "ids", text)
        if not rid:
            continue
        tol, pt, where, bound = peer_pair(facts, res, rid, peer)
        add("`%s` vs `%s`" % (text, label), tol, pt, PEER_TARGETS[peer], bound, where)
    if facts.get("cores.ids"):
        n = int(facts["cores.usable"])
        target = cores_target(facts)
        peaks = {"all": [], "one": []}
        differ, compared = [], 0
        for cid in facts["cores.ids"].split():
            m = medians(os.path.join(res, cid + ".json"))
            tall, tone, trg, tgrep = m.get("all"), m.get("one"), m.get("rg"), m.get("grep")
            what = "`%s` in %s" % (facts[cid + ".text"], cores_input(facts, cid))
            if facts[cid + ".input"] == "prose":
                speedup = tone / tall if tone and tall else None
                rows.append(["%s, all %d cores vs `taskset` to one" % (what, n), secs(tall), secs(tone),
                             "%.2f× speed-up" % speedup if speedup is not None else "—",
                             "≥ %s× speed-up" % short(target),
                             "—" if speedup is None else ("yes" if speedup >= target else "no")])
            if facts[cid + ".text"] == "assembly":
                add("%s, all %d cores vs `rg -F -c` on all cores" % (what, n), tall, trg,
                    num(facts.get(cid + ".rg_target")) or 1.0)
            if facts[cid + ".input"] != "prose" and facts.get(cid + ".grep_target") != "none":
                add("%s, one core vs `grep -F -c` on one core" % what, tone, tgrep, 1.0)
            counts = [facts.get("%s.%s.count" % (cid, w)) for w in ("all", "one")]
            if counts[1]:
                compared += 1
                if counts[0] != counts[1]:
                    differ.append(cid)
            for who in peaks:
                v = num(facts.get("%s.%s.peak" % (cid, who)))
                if v is not None:
                    peaks[who].append((v, cid))
        for who, workers, label in [("all", n, "all %d cores" % n), ("one", 1, "one core")]:
            if peaks[who]:
                top, cid = max(peaks[who])
                limit = cores_rss_target(workers)
                rows.append(["peak memory on %s (%d rows; largest: %s, `%s` in %s)"
                             % (label, len(peaks[who]), cid, facts[cid + ".text"], cores_input(facts, cid)),
                             "%.0f KB" % top, "", "", "≤ %d KB (4 MB + 1 MB × %d)" % (limit, workers),
                             "yes" if top <= limit else "no"])
        if compared:
            rows.append(["the same match count on all %d cores as on one (%d rows)" % (n, compared),
                         "", "", "", "equal", "no: " + ", ".join(differ) if differ else "yes"])
    rss = [(num(v), k[: -len(".rss")]) for k, v in facts.items() if k.endswith(".rss") and num(v) is not None]
    tolvar_rss = [(v, k) for v, k in rss if not k.endswith(".grep")]
    if tolvar_rss:
        top, where = max(tolvar_rss)
        rows.append(["peak memory on every input (%d inputs; largest: %s)" % (len(tolvar_rss), where),
                     "%.0f KB" % top, "", "", "≤ %d KB" % RSS_TARGET_KB, "yes" if top <= RSS_TARGET_KB else "no"])
    worst = worst_speeds(facts, res)
    if worst:
        mb, over, wid = min(worst)
        rows.append(["slowest worst-case input (%s: %s, `%s`)" % (wid, WORST_LINES.get(facts[wid + ".file"], "?"),
                                                                 facts[wid + ".label"]),
                     "", "", ("< " if over else "") + "%.1f MB/s" % mb, "≥ %.0f MB/s" % WORST_TARGET_MBS,
                     "yes" if mb >= WORST_TARGET_MBS else "no"])
    return ["work", "tolvar", "peer", "tolvar/peer", "target", "met"], rows


def isa_table(facts, res):
    head = ["text", "file"] + ["%s s" % label for _, label in ISA_FORMS]
    head += ["128-bit / every form", "byte by byte / every form", "matches", "peak RSS KB"]
    rows = []
    for iid in facts.get("isa_ids", "").split():
        m = medians(os.path.join(res, iid + ".json"))
        text = facts[iid + ".text"]
        t = [m.get(f) for f, _ in ISA_FORMS]
        ratio = ["—" if not t[0] or not x else "%.2f×" % (x / t[0]) for x in t[1:]]
        counts = " / ".join(facts.get("%s.%s.count" % (iid, f)) or "?" for f, _ in ISA_FORMS)
        peaks = " / ".join(facts.get("%s.%s.peak" % (iid, f)) or "?" for f, _ in ISA_FORMS)
        rows.append(["80-character text" if text == facts.get("long") else "`%s`" % text,
                     facts[iid + ".file"]] + [secs(x) for x in t] + ratio + [counts, peaks])
    return head, rows


def worst_time(facts, res, wid):
    """Seconds and how they were had: hyperfine's median, one run, or the
    budget a cut-off run went over."""
    if facts.get(wid + ".over"):
        return num(facts[wid + ".over"]), "over"
    m = medians(os.path.join(res, wid + ".json"))
    if m.get("tolvar"):
        return m["tolvar"], "median"
    return num(facts.get(wid + ".seconds")), "1 run"


def worst_speeds(facts, res):
    out = []
    for wid in facts.get("worst_ids", "").split():
        t, how = worst_time(facts, res, wid)
        if t:
            out.append((num(facts[wid + ".bytes"]) / 1e6 / t, how == "over", wid))
    return out


def worst_table(facts, res):
    head = ["id", "lines", "text", "errors", "MB", "tolvar s", "MB/s", "matches", "peak RSS KB",
            "≥ %.0f MB/s" % WORST_TARGET_MBS]
    rows = []
    for wid in facts.get("worst_ids", "").split():
        nbytes = num(facts[wid + ".bytes"])
        t, how = worst_time(facts, res, wid)
        if how == "over":
            tcell, speed, met = "> %s (cut off)" % short(t), "< %.1f" % (nbytes / 1e6 / t), "no"
        elif t:
            speed_v = nbytes / 1e6 / t
            tcell = secs(t) + (" (1 run)" if how == "1 run" else "")
            speed = "%.1f" % speed_v if speed_v < 100 else "%.0f" % speed_v
            met = "yes" if speed_v >= WORST_TARGET_MBS else "no"
        else:
            tcell, speed, met = "—", "—", "—"
        rss = num(facts.get(wid + ".rss"))
        rows.append([wid, "%s, %s lines, %s" % (WORST_LINES.get(facts[wid + ".file"], facts[wid + ".file"]),
                                                  facts[wid + ".lines"], facts[wid + ".encoding"]),
                     "`%s`" % facts[wid + ".label"], facts[wid + ".errors"], "%.1f" % (nbytes / 1e6), tcell, speed,
                     facts.get(wid + ".count") or "—", "%.0f" % rss if rss is not None else "—", met])
    return head, rows


def markdown(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def print_cores(facts, res):
    print("### All cores\n")
    print("tolvar free on %s;" % cores_summary(facts))
    print("the same binary pinned with `%s`; `rg -F -c` free, with its own choice of threads. Hyperfine"
          % facts.get("cores.one", "?"))
    print("medians in seconds of one run holding all three; peak RSS of one run each (rg maps a large file,")
    print("so its RSS counts the file's pages). Targets: 1 core / all cores at least %s × min(cores, 8) on"
          % short(CORES_SPEEDUP))
    print("the prose; tolvar/rg at most 1.0; peak RSS at most %d KB + %d KB per worker, one worker per"
          % (RSS_TARGET_KB, CORES_RSS_PER_WORKER_KB))
    print("usable core (one on one core); the same match count on all cores as on one. rg -F -c counts")
    print("exact lines, case-sensitively, so its counts differ from tolvar's, as grep's do.")
    print()
    print(markdown(*cores_table(facts, res)))


def main(res):
    facts = load(res)
    pb = num(facts["prose_bytes"])
    print("## tolvar against grep, cat and approximate matchers\n")
    print("- machine: %s cores, %s; every timed command pinned to core %s (%s), so all figures are"
          % (facts.get("cores", "?"), facts.get("cpu", "?"), facts.get("cpu_index", "?"), facts["pinned"]))
    print("  one core's; a `cat` that drains a pipe runs unpinned on another core")
    if facts.get("cores.usable"):
        print("- but the all-cores rows: tolvar and rg free on %s" % cores_summary(facts))
    print("- binary: `%s`" % facts["binary"])
    print("- prose: %s, %s copies, %.1f MB in one file" % (facts["source"], facts["copies"], pb / 1e6))
    print("- %s, %s runs per command after 1 warm-up, pinned: %s; %s; %s" % (
        facts["hyperfine"], facts["runs"], facts["pinned"], facts.get("cpu", "?"), facts["date"]))
    versions = [facts["grep_version"]] + [facts[k] for k in sorted(facts) if k.startswith("version.")]
    print("- " + "; ".join(versions))
    print()
    print("### Targets\n")
    print(markdown(*target_rows(facts, res)))
    print()
    print("tolvar and peer: hyperfine medians in seconds from one hyperfine run holding both; for agrep and")
    print("ugrep on a slice of the prose when the whole would take too long, tolvar timed on the same slice.")
    print("tolvar writes its report to a pipe (hyperfine's, or `| cat` where grep writes lines too).")
    if facts.get("cores.ids"):
        print("The all-cores rows: tolvar on all cores and `rg -F -c` are hyperfine medians of one run with")
        print("tolvar pinned to one core; the speed-up is one core's time over all cores'. Peak memory of")
        print("one run each; the target is 4 MB plus 1 MB per worker, one worker per core the run may use.")
        print()
        print_cores(facts, res)
    if facts.get("phrase_ids"):
        print()
        print("### Phrases\n")
        print("One core; hyperfine medians in seconds of one run holding every command of a row, the")
        print("build from before a change among them when TOLVAR_BEFORE names one. Instructions per byte:")
        print("callgrind's count over the first 20 MB of the file, user space only. The last row is the")
        print("slowest worst case, `é` × 66 then `a` × 14 in code page 437 on lines of `é` × 1000.")
        print()
        print(markdown(*phrases_table(facts, res)))
    if facts.get("isa_ids"):
        print()
        print("### Forms of the kernels\n")
        print("On one core, each row one hyperfine run: the build of every form this machine has (AVX2")
        print("here), the same source with the 128-bit kernels alone and with the byte-by-byte ones alone")
        print("(TOLVAR_ISA=128 and plain), as a processor without the wider ones runs it. Matches and peak")
        print("RSS in that order. Target: the 128-bit kernels at most %.1f× the time of every form." % ISA_TARGET)
        print()
        print(markdown(*isa_table(facts, res)))
    if not facts.get("ids"):
        return  # ONLY=cores, ONLY=phrases or ONLY=isa: no other section ran
    print()
    print("### Prose\n")
    print(markdown(*prose_table(facts, res)))
    print()
    print("Times are hyperfine medians in seconds; MB = 10^6 bytes. The errors column is the number of")
    print("errors tolvar allows for the text (length/6 + 1) and the peers are given the same, with -i.")
    print("Peer cells: time on the whole corpus, how many times tolvar's time it is, its match count.")
    print("`~` marks a time measured on the first MB shown and scaled to the whole corpus; the ratio")
    print("then comes from tolvar and the peer on that same slice in one hyperfine run. `>` marks a")
    print("peer that did not finish one copy of the text in the time shown, so its bounds are lower")
    print("bounds. Peer counts are counted on one copy and multiplied by the copies; ugrep -Z never")
    print("lets the first character of a match be wrong, hence counts below agrep's. Targets:")
    print("tolvar/grep as shown; ugrep at least 20× tolvar's time; agrep at least 3× where it finds")
    print("anything; peak RSS at most %d KB." % RSS_TARGET_KB)
    print()
    if facts.get("accent_ids"):
        print("The prose with accents on a sixth of its vowels and c's, %.1f MB in UTF-8 and %.1f MB in"
              % (num(facts["accents.utf8.bytes"]) / 1e6, num(facts["accents.cp437.bytes"]) / 1e6))
        print("code page 437 (the same characters), each text given in the file's encoding:")
        print()
        print(markdown(*accents_table(facts, res)))
        print()
    if facts.get("script_ids"):
        print("Other scripts, on one core: Debian's Russian fortunes repeated to about 50 MB and Japanese manual")
        print("pages to about 63 MB, beside `grep -F -i -c` under `LC_ALL=C.UTF-8`; each text's target is its time")
        print("per byte over `évolution`'s on the UTF-8 prose, or its time over grep's; peak RSS at most %d KB."
              % RSS_TARGET_KB)
        print()
        print(markdown(*scripts_table(facts, res)))
        print()
    print(markdown(*small_table(facts, res)))
    print()
    print(markdown(*oneline_table(facts)))
    if facts.get("worst_ids"):
        print()
        print("### Worst cases\n")
        print("Files of lines of 100 characters on which nearly every window is near the text. Each is run once")
        print("under a budget of %s s, cut off past it; a run under 2 s is timed again by hyperfine (median)."
              % facts["worst.budget"])
        print("Target: every input at %.0f MB/s or more on one core, MB = 10^6 bytes." % WORST_TARGET_MBS)
        print()
        print(markdown(*worst_table(facts, res)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    main(sys.argv[1])
