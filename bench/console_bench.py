#!/usr/bin/env python3
"""Benchmark of the console's backups table on a large quarantine: 65,535
backups (small files of distinct content, made with `vxbak backup` in
batches), then the JSON answers the page asks for, timed from the client:
the first page, a page narrowed by the filter, a page sorted by size, the
last page. Each figure is the median of several requests; the first request
of each kind is reported apart (sizes are read from the archives once, then
kept; the finder's walk is reused for 2 s, so "after" is what a person
typing into the filter or paging sees, "first" a request after a pause,
which walks the index anew). The first request of each kind is shown on its
own (sorting by size reads every archive's record then), and beside it the
median of --first-passes requests, each after its own pause. Prints a Markdown table and the load
average at the start and the end.

    bench/console_bench.py [--program build/linux/bin/vxbak] [--backups 65535] [--work DIR] [--first-passes 5]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(repo, "tools", "vxbak", "tests", "console"))
from console_fixture import Console, Quarantine  # noqa: E402

BATCH = 2048
PASSES = 9


def timed(console, path):
    start = time.perf_counter()
    answer = console.request("GET", path)
    elapsed = time.perf_counter() - start
    assert answer.status == 200, answer
    return elapsed, answer.json()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(repo, "build", "linux", "bin", "vxbak"))
    parser.add_argument("--backups", type=int, default=65535)
    parser.add_argument("--work", default=None, help="folder for the quarantine (default: /dev/shm when there)")
    parser.add_argument("--first-passes", type=int, default=5, help="requests after a pause, per case")
    options = parser.parse_args()
    base = options.work or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    root = tempfile.mkdtemp(prefix="vxbak-console-bench-", dir=base)
    try:
        quarantine = Quarantine(os.path.abspath(options.program), root)
        start = time.perf_counter()
        made = 0
        while made < options.backups:
            count = min(BATCH, options.backups - made)
            names = {f"batch{made // BATCH:03d}/sample-{made + i:05d}.exe": f"sample {made + i}\n".encode()
                     for i in range(count)}
            threat = ("Trojan.Agent", "Worm.Mail", "Adware.Popup")[(made // BATCH) % 3]
            quarantine.backup(quarantine.make_files(names), threat=threat)
            made += count
        print(f"made {made} backups in {time.perf_counter() - start:.0f} s", file=sys.stderr)

        console = Console(quarantine)
        console.sign_in()
        load_start = os.getloadavg()
        cases = [
            ("first page (100, by id)", "/api/backups?limit=100"),
            ("filtered page ('sample-0424')", "/api/backups?limit=100&filter=sample-0424"),
            ("filtered page ('worm')", "/api/backups?limit=100&filter=worm"),
            ("last page, by path descending", f"/api/backups?limit=100&sort=-path&offset={options.backups - 100}"),
            ("first page by size", "/api/backups?limit=100&sort=size"),
        ]
        rows = []
        for name, path in cases:
            firsts, later = [], []
            for _ in range(max(1, options.first_passes)):
                time.sleep(2.5)  # past the reuse of the last walk
                first, document = timed(console, path)
                firsts.append(first)
                later += [timed(console, path)[0] for _ in range(PASSES)]
            rows.append((name, document["total"], firsts[0], statistics.median(firsts), statistics.median(later)))
        console.stop()
        load_end = os.getloadavg()
        passes = max(1, options.first_passes)
        print(f"| request ({options.backups:,} backups) | total | first request | after a pause (median of {passes}) "
              f"| median of {PASSES * passes} after |")
        print("|---|---|---|---|---|")
        for name, total, very_first, first, median in rows:
            print(f"| {name} | {total:,} | {very_first * 1000:.0f} ms | {first * 1000:.0f} ms | {median * 1000:.0f} ms |")
        print("load average (1, 5, 15 min) at start / end: " + " ".join(f"{x:.2f}" for x in load_start) + " / " +
              " ".join(f"{x:.2f}" for x in load_end))
    finally:
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
