#!/usr/bin/env python3
"""The README's speed figures, measured and written in, never typed.

usage: tools/bench/figures.py [--build DIR] [--before DIR] [--rounds N]
                              [--idle-rounds N] [--idle-seconds S] [--readme FILE | --print]

Runs, ROUNDS times in turn (and with --before, each measurement of the
other build right after this build's, so both see the same load):
  - molvern-bench's single-threaded scene lines, in copies from the bank;
  - the bench's start line (exec to the first frame, headless) pinned to two
    processors (taskset -c 0,1);
  - the whole-demo Y4M render at the default threads, and pinned to two
    processors, as multiples of real time (wall time, start-up included);
and IDLE-ROUNDS times the live demo headless for IDLE-SECONDS, at the
default threads and at MOLVERN_THREADS=1, its processor time compared.
The medians (with best and worst) replace what README.md holds between its
two figures markers; --print shows the block instead.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BEGIN = "<!-- figures: begin; written by tools/bench/figures.py, do not edit by hand -->"
END = "<!-- figures: end -->"
# The goals of the single-threaded scenes in bank copies: the four that
# draw objects have their own, every other scene 80 % of its bench goal.
SCENE_GOALS = {2: 9, 4: 25, 8: 16, 9: 8}
BENCH_GOALS = {1: 16, 2: 10, 3: 2.5, 4: 30, 5: 10, 6: 30, 7: 30, 8: 20, 9: 10, 10: 30}
REMASTER_BEGIN = "<!-- remaster figures: begin; written by tools/bench/figures.py --remaster, do not edit by hand -->"
REMASTER_END = "<!-- remaster figures: end -->"
PAIR = "0,1"                 # the two processors of the pinned runs


def fail(text):
    sys.exit("figures.py: " + text)


def run(cmd, cwd, env=None, timeout=600):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(cmd, cwd=cwd, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=timeout)
    if p.returncode != 0:
        fail("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr.strip()[-400:]))
    return p.stdout


def bench_table(build, data, pin=None, filt="^copy|^scene/[0-9]+$"):
    """The bench table's lines: name -> (time text, x bank copy, x copy)."""
    cmd = ([] if pin is None else ["taskset", "-c", pin]) + [os.path.join(build, "molvern-bench"),
                                                              "--benchmark_filter=" + filt]
    out = run(cmd, data)
    rows = {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.split("|")]
        if len(cells) > 6 and cells[1] and cells[1] not in ("what", "---"):
            rows[cells[1]] = (cells[3], cells[5], cells[4])   # time, x bank copy, x copy
    unit = re.search(r"from the bank's Pictures in turn: ([0-9.]+) (us|ms)", out)
    bank_us = float(unit.group(1)) * (1000 if unit.group(2) == "ms" else 1) if unit else None
    return rows, bank_us


def ms_of(text):
    value, unit = text.split()
    return float(value) * {"us": 1e-3, "ms": 1.0}[unit]


def render_speed(build, data, out, pin=None):
    """The whole-demo Y4M render's speed in times real time: the demo's length (the frames the
    renderer says it wrote, at 35 a second) over the wall time with start-up."""
    cmd = ([] if pin is None else ["taskset", "-c", pin]) + [os.path.join(build, "molvern-render"), "--y4m", out]
    t0 = time.monotonic()
    said = run(cmd, data, timeout=1200)
    wall = time.monotonic() - t0
    m = re.search(r">>> ([0-9]+) frames", said)
    if not m:
        fail("the renderer did not say how many frames it wrote")
    return int(m.group(1)) / 35.0 / wall


def remaster_block(build, data):
    """The bench's remaster lines (one run: they take long), as a table by scene and size."""
    rows, _ = bench_table(build, data, filt="^remaster/")
    sizes = ("1440 x 1080", "2880 x 2160")
    threads = {"1440 x 1080": 2, "2880 x 2160": 8}
    lines = [REMASTER_BEGIN, "",
             "Measured by `tools/bench/figures.py` (one run) on %s: ms a frame, in brackets copies of one "
             "picture of the size." % time.strftime("%Y-%m-%d", time.gmtime()), "",
             "| scene | " + " | ".join("%s, 1 thread | %d threads" % (z, threads[z]) for z in sizes) + " |",
             "| --- |" + " ---: | ---: |" * len(sizes)]
    for s in range(1, 11):
        cells = []
        for z in sizes:
            one = rows.get("remaster %s, scene %d" % (z, s))
            more = rows.get("remaster %s, scene %d, %d threads" % (z, s, threads[z]))
            cells.append("%s (%.0f)" % (one[0], float(one[2])) if one else "-")
            cells.append(more[0] if more else "-")
        lines.append("| %d | %s |" % (s, " | ".join(cells)))
    lines += ["", REMASTER_END]
    return "\n".join(lines)


def write_between(readme, begin, end, block):
    with open(readme) as f:
        text = f.read()
    if begin not in text or end not in text:
        fail("%s has no markers (%s ... %s)" % (readme, begin, end))
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(readme + ".part", "w") as f:
        f.write(head + block + tail)
    os.replace(readme + ".part", readme)


def idle_cpu(build, data, seconds, threads=None):
    """Processor seconds of the live demo, headless, over `seconds`."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.pop("MOLVERN_THREADS", None)
    if threads:
        env["MOLVERN_THREADS"] = str(threads)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.Popen([os.path.join(build, "molvern")], cwd=data, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(seconds)
    os.killpg(p.pid, signal.SIGTERM)
    p.wait()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def spread(values, fmt):
    s = sorted(values)
    return "%s (%s to %s)" % (fmt % statistics.median(s), fmt % s[0], fmt % s[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Measures the speed figures and writes them into the README.")
    ap.add_argument("--build", default=os.path.join(top, "build"))
    ap.add_argument("--before", help="another build directory, measured in turn with this one")
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--idle-rounds", type=int, default=3)
    ap.add_argument("--idle-seconds", type=float, default=10.0)
    ap.add_argument("--readme", default=os.path.join(top, "README.md"))
    ap.add_argument("--print", action="store_true", help="print the block instead of writing the README")
    ap.add_argument("--remaster", action="store_true",
                    help="the remaster's block only (the bench's remaster lines, one run)")
    a = ap.parse_args()
    if a.rounds < 1 or a.idle_rounds < 0:
        fail("--rounds must be 1 or more, --idle-rounds 0 or more")
    for tool in ("taskset",):
        if not shutil.which(tool):
            fail("needs %s (util-linux)" % tool)
    builds = [("after", os.path.abspath(a.build))]
    if a.before:
        builds.append(("before", os.path.abspath(a.before)))
    for _, b in builds:
        for prog in ("molvern", "molvern-bench", "molvern-render"):
            if not os.access(os.path.join(b, prog), os.X_OK):
                fail("no %s in %s: build it first" % (prog, b))
    data = os.path.join(builds[0][1], "data")
    if not os.path.exists(os.path.join(data, "molvern6.xm")):
        fail("no data tree in %s" % data)
    if not a.print and not os.path.exists(a.readme):
        fail("no README at %s" % a.readme)
    if a.remaster:
        block = remaster_block(builds[0][1], data)
        if a.print:
            print(block)
        else:
            write_between(a.readme, REMASTER_BEGIN, REMASTER_END, block)
            print("figures.py: %s written" % a.readme, file=sys.stderr)
        return

    scene = {k: {s: [] for s in BENCH_GOALS} for k, _ in builds}
    bank = {k: [] for k, _ in builds}
    start = {k: [] for k, _ in builds}
    render = {k: [] for k, _ in builds}
    render2 = {k: [] for k, _ in builds}
    idle = {k: ([], []) for k, _ in builds}
    load = [os.getloadavg()[0]]
    tmp = tempfile.mkdtemp(prefix="molvern-figures-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        out = os.path.join(tmp, "whole.y4m")
        for r in range(a.rounds):
            print("figures.py: round %d of %d" % (r + 1, a.rounds), file=sys.stderr)
            for k, b in builds:
                rows, bank_us = bench_table(b, data)
                bank[k].append(bank_us)
                for s in BENCH_GOALS:
                    scene[k][s].append(float(rows["scene %d" % s][1]))
            for k, b in builds:
                rows, _ = bench_table(b, data, pin=PAIR, filt="^start")
                start[k].append(ms_of(rows["start"][0]))
            for k, b in builds:
                render[k].append(render_speed(b, data, out))
                os.remove(out)
                os.remove(out[:-4] + ".wav")
            for k, b in builds:
                render2[k].append(render_speed(b, data, out, pin=PAIR))
                os.remove(out)
                os.remove(out[:-4] + ".wav")
            load.append(os.getloadavg()[0])
        for r in range(a.idle_rounds):
            print("figures.py: idle round %d of %d" % (r + 1, a.idle_rounds), file=sys.stderr)
            for k, b in builds:
                idle[k][0].append(idle_cpu(b, data, a.idle_seconds))
                idle[k][1].append(idle_cpu(b, data, a.idle_seconds, threads=1))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    cpu = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    usable = len(os.sched_getaffinity(0))
    both = a.before is not None
    lines = [BEGIN, ""]
    lines.append("Measured by `tools/bench/figures.py%s` on %s (%d processors usable), %s, "
                 "load average %.1f to %.1f: the median of %d rounds (best to worst in brackets)%s."
                 % (" --before OLD" if both else "", cpu, usable, time.strftime("%Y-%m-%d", time.gmtime()),
                    min(load), max(load), a.rounds,
                    ", each measurement of the build before taken right after this one's" if both else ""))
    lines.append("")
    head = "| scene | goal (bank copies) | this build |" + (" before |" if both else "") + " met |"
    lines.append(head)
    lines.append("| ---: | ---: | ---: |" + (" ---: |" if both else "") + " --- |")
    for s in BENCH_GOALS:
        goal = SCENE_GOALS.get(s, 0.8 * BENCH_GOALS[s])
        med = statistics.median(scene["after"][s])
        row = "| %d | <= %g | %s |" % (s, goal, spread(scene["after"][s], "%.1f"))
        if both:
            row += " %s |" % spread(scene["before"][s], "%.1f")
        lines.append(row + " %s |" % ("yes" if med <= goal else "no"))
    lines.append("")
    lines.append("One copy from the bank (the unit): %s us." % spread(bank["after"], "%.1f"))
    lines.append("")
    rows = [("whole-demo Y4M render, default threads (times real time, >= 100)", render, "%.0f"),
            ("the same pinned to two processors (>= 60)", render2, "%.0f"),
            ("start to the first frame pinned to two processors, ms (<= 35)", start, "%.1f")]
    if a.idle_rounds:
        ratio = {k: [d / o for d, o in zip(*idle[k])] for k, _ in builds}
        rows.append(("live demo headless, processor time at the default threads / at 1 (<= 1.10)", ratio,
                     "%.2f"))
    lines.append("| what | this build |" + (" before |" if both else ""))
    lines.append("| --- | ---: |" + (" ---: |" if both else ""))
    for what, values, fmt in rows:
        lines.append("| %s | %s |" % (what, spread(values["after"], fmt)) +
                     (" %s |" % spread(values["before"], fmt) if both else ""))
    if a.idle_rounds:
        lines.append("")
        lines.append("The live demo over %g s used %s s of processor time at the default threads and %s s "
                     "with `MOLVERN_THREADS=1`." % (a.idle_seconds, spread(idle["after"][0], "%.2f"),
                                                   spread(idle["after"][1], "%.2f")))
    lines += ["", END]
    block = "\n".join(lines)
    if a.print:
        print(block)
        return
    write_between(a.readme, BEGIN, END, block)
    print("figures.py: %s written" % a.readme, file=sys.stderr)


if __name__ == "__main__":
    main()
