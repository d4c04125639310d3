#!/usr/bin/env python3
"""Turns the results folder that bench/run fills into Markdown tables."""

import json
import os
import sys

PEERS = [("ugrep", "ugrep -Z{k}", 20.0), ("agrep", "agrep -{k}", 3.0), ("tre-agrep", "tre-agrep -E {k}", None)]
RSS_TARGET_KB = 4096
SMALL_TARGET = 1.5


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
        rows.append(["`%s`" % facts[rid + ".text"], facts[rid + ".errors"], secs(tol), mbs(nbytes, tol),
                     facts.get(rid + ".tolvar.count") or "?", secs(grep), facts.get(rid + ".grep.count", "?"),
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


def markdown(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def main(res):
    facts = load(res)
    pb = num(facts["prose_bytes"])
    print("## tolvar against grep, cat and approximate matchers\n")
    print("- binary: `%s`" % facts["binary"])
    print("- prose: %s, %s copies, %.1f MB in one file" % (facts["source"], facts["copies"], pb / 1e6))
    print("- %s, %s runs per command after 1 warm-up, pinned: %s; %s; %s" % (
        facts["hyperfine"], facts["runs"], facts["pinned"], facts.get("cpu", "?"), facts["date"]))
    versions = [facts["grep_version"]] + [facts[k] for k in sorted(facts) if k.startswith("version.")]
    print("- " + "; ".join(versions))
    print()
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
    print(markdown(*small_table(facts, res)))
    print()
    print(markdown(*oneline_table(facts)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    main(sys.argv[1])
