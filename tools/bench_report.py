#!/usr/bin/env python3
"""One table of the benchmark figures that matter, from one run's JSON files.

    bench_report.py RESULTS_DIR

RESULTS_DIR holds <program>.json as Google Benchmark writes it
(--benchmark_format=json or --benchmark_out). Every ratio is taken between
two benchmarks of the same run; with repetitions the median of each is used.
Prints the table and exits 1 when a goal is missed, 2 when a figure is
missing (a benchmark skipped with an error or not run).
"""

import json
import os
import sys


def load(folder):
    """{program: {run name: entry}}; the median when there were repetitions."""
    programs = {}
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".json"):
            continue
        with open(os.path.join(folder, file), encoding="utf-8") as f:
            try:
                doc = json.load(f)
            except json.JSONDecodeError:
                continue
        runs, medians = {}, {}
        for b in doc.get("benchmarks", []):
            name = b.get("run_name", b.get("name"))
            if b.get("error_occurred"):
                runs[name] = {"error": b.get("error_message", "error")}
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = b
            else:
                runs.setdefault(name, b)
        runs.update(medians)
        programs[file[: -len(".json")]] = {"runs": runs, "context": doc.get("context", {})}
    return programs


class Missing(Exception):
    pass


def entry(programs, program, name):
    runs = programs.get(program, {}).get("runs", {})
    if name not in runs:
        raise Missing(f"{program} {name}: not run")
    e = runs[name]
    if "error" in e:
        raise Missing(f"{program} {name}: {e['error']}")
    return e


def value(programs, program, name, key):
    e = entry(programs, program, name)
    if key not in e:
        raise Missing(f"{program} {name}: no {key}")
    return float(e[key])


SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(programs, program, name, key="real_time"):
    e = entry(programs, program, name)
    return float(e[key]) * SECONDS[e.get("time_unit", "ns")]


def rows(p):
    """(figure, measured text, goal text, passed or None) for each row."""
    out = []

    def row(figure, compute, goal=None, check=None, fmt="{:.3g}"):
        try:
            v = compute()
        except (Missing, ZeroDivisionError) as e:
            out.append((figure, "missing", goal or "", False, str(e)))
            return
        out.append((figure, fmt.format(v) if isinstance(fmt, str) else fmt(v), goal or "",
                    None if check is None else check(v), ""))

    pct = "{:.0%}".format
    mps = lambda v: f"{v / 1e6:.2f} M/s" if v >= 1e6 else f"{v / 1e3:.1f} k/s"
    times = "{:.2f}x".format

    ch = "channel_bench"
    for transport, tag in (("in process", "InProcess"), ("pty", "Pty")):
        for batch in (1, 100, 10000):
            lib, raw = f"BM_{tag}_Write/{batch}/real_time", f"BM_{tag}_RawWrite/{batch}/real_time"
            row(f"WriteMsgs {transport}, {batch} a call: library / raw",
                lambda: value(p, ch, lib, "items_per_second") / value(p, ch, raw, "items_per_second"),
                ">= 50 %", lambda v: v >= 0.5, pct)
        lib, raw = f"BM_{tag}_Read/real_time", f"BM_{tag}_RawRead/real_time"
        row(f"ReadMsgs {transport}, burst of 10000: library / raw",
            lambda: value(p, ch, lib, "items_per_second") / value(p, ch, raw, "items_per_second"),
            ">= 50 %", lambda v: v >= 0.5, pct)
        if tag == "InProcess":
            row("WriteMsgs in process, 10000 a call: messages/s",
                lambda: value(p, ch, "BM_InProcess_Write/10000/real_time", "items_per_second"),
                ">= 1 M/s", lambda v: v >= 1e6, mps)
            row("ReadMsgs in process: messages/s",
                lambda: value(p, ch, "BM_InProcess_Read/real_time", "items_per_second"),
                ">= 1 M/s", lambda v: v >= 1e6, mps)

    # The raw ping-pong: over the pty the simulator answers on a thread of
    # its own, so a plain write and read is one; in process the device
    # answers inside the client's Write, so the ping-pong is the one whose
    # answers are read on a reader thread, as the session reads them. The
    # plain call stands beside it for reference.
    se = "session_bench"
    for transport, tag, raw in (("in process", "InProcess", "BM_InProcess_RawThroughAReader/real_time"),
                                ("pty", "Pty", "BM_Pty_Raw/real_time")):
        row(f"Request round trip {transport}: session / raw ping-pong",
            lambda: seconds(p, se, f"BM_{tag}_Session/real_time") / seconds(p, se, raw),
            "<= 1.5x", lambda v: v <= 1.5, times)
        row("  the same beside a waiting request / raw ping-pong",
            lambda: seconds(p, se, f"BM_{tag}_SessionBesideWaiter/real_time") / seconds(p, se, raw),
            "<= 1.5x", lambda v: v <= 1.5, times)
        if tag == "InProcess":
            row("  raw ping-pong / the device answering inside Write (no thread)",
                lambda: seconds(p, se, raw) / seconds(p, se, "BM_InProcess_Raw/real_time"), fmt=times)
        row(f"  GET_CONFIG Ioctl {transport}, alone / raw ping-pong",
            lambda: seconds(p, ch, f"BM_{tag}_RequestLatency/0/real_time") / seconds(p, se, raw),
            fmt=times)
        row(f"  GET_CONFIG Ioctl {transport}, beside a waiting write / alone",
            lambda: seconds(p, ch, f"BM_{tag}_RequestLatency/1/real_time")
            / seconds(p, ch, f"BM_{tag}_RequestLatency/0/real_time"),
            fmt=times)
        row(f"  round trip {transport}, session",
            lambda: seconds(p, se, f"BM_{tag}_Session/real_time") * 1e6, fmt="{:.1f} us")

    row("ISO 15765 4095-byte TransferData, wire timing: real / wire",
        lambda: value(p, "iso15765_bench", "TransferData/Wire/min_time:2.000/real_time", "vs_wire"),
        "<= 1.05", lambda v: v <= 1.05, "{:.3f}")
    row("K-line KWP2000 round trip, wire timing: real / wire",
        lambda: value(p, "kline_bench", "BM_KwpRoundTripAtWireTiming/iterations:100/manual_time", "ratio"),
        "<= 1.05", lambda v: v <= 1.05, "{:.3f}")
    row("J1939 1785-byte broadcast, wire timing: real / wire",
        lambda: value(p, "j1939_bench", "BM_J1939BamReception/iterations:3/real_time", "ratio"),
        "<= 1.05", lambda v: v <= 1.05, "{:.3f}")

    # CPU of the calling (application) thread per message, and of the whole
    # process (library threads and the simulator in it) where measured.
    us = "{:.2f} us".format
    for transport, tag in (("in process", "InProcess"), ("pty", "Pty")):
        name = f"BM_{tag}_Write/10000/real_time"
        row(f"CPU per message, WriteMsgs {transport}: calling thread",
            lambda: seconds(p, ch, name, "cpu_time") / 10000 * 1e6, fmt=us)
        row(f"CPU per message, WriteMsgs {transport}: process (with kxsim)",
            lambda: value(p, ch, name, "process_cpu_us_per_msg"), fmt=us)
        name = f"BM_{tag}_Read/real_time"
        row(f"CPU per message, ReadMsgs {transport}: calling thread",
            lambda: seconds(p, ch, name, "cpu_time") / 10000 * 1e6, fmt=us)
        row(f"CPU per message, ReadMsgs {transport}: process (with kxsim)",
            lambda: value(p, ch, name, "process_cpu_us_per_msg"), fmt=us)
    row("CPU per 4095-byte ISO 15765 message and answer, instant: process (with kxsim)",
        lambda: value(p, "iso15765_bench", "TransferData/Instant/real_time", "process_cpu_us_per_msg"), fmt=us)

    # The building blocks, for reading the rest.
    row("SLP receive / memcpy of the same stream",
        lambda: value(p, "slp_bench", "BM_SlpReceive", "bytes_per_second")
        / value(p, "slp_bench", "BM_MemcpyBaseline", "bytes_per_second"), fmt=pct)
    row("Receive FIFO across threads, 24-byte messages: messages/s",
        lambda: value(p, "fifo_bench", "BM_Ptmsg_TwoThreads/24/real_time", "items_per_second"), fmt=mps)
    row("kxsim CAN model, 10000 a write: messages/s",
        lambda: value(p, "kxsim_can_bench", "BM_CanWriteThroughTheModel/10000", "items_per_second"), fmt=mps)
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    programs = load(argv[1])
    table = rows(programs)
    width = max(len(r[0]) for r in table)
    mwidth = max(len(r[1]) for r in table)
    gwidth = max(len(r[2]) for r in table)
    print(f"{'figure':<{width}}  {'measured':>{mwidth}}  {'goal':<{gwidth}}  result")
    print("-" * (width + mwidth + gwidth + 12))
    for figure, measured, goal, passed, note in table:
        result = "" if passed is None else ("PASS" if passed else "MISS")
        print(f"{figure:<{width}}  {measured:>{mwidth}}  {goal:<{gwidth}}  {result}")
        if note:
            print(f"{'':<{width}}    ({note})")
    context = next(iter(programs.values()), {}).get("context", {})
    if context:
        print(f"\n{context.get('num_cpus', '?')} CPUs, load average at the first program's start: "
              f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    if any(r[1] == "missing" for r in table):
        return 2
    return 1 if any(r[3] is False for r in table) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
