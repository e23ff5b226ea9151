#!/usr/bin/env python3
"""Turns the store benchmark's results into the Markdown section of
docs/performance.md and prints its table.

  store_report.py DISK_RESULTS SHM_RESULTS_OR_EMPTY MACHINE_FILE PNG_NAME DOC

DISK_RESULTS and SHM_RESULTS hold results.tsv; the machine file holds
"key<TAB>value" lines. The part of DOC between the two markers is replaced
(the file is made when missing); the rest of it stays as it is.
"""
import csv
import os
import sys

BEGIN = "<!-- store-bench:begin (written by scripts/bench.sh) -->"
END = "<!-- store-bench:end -->"


def read_results(folder):
    if not folder:
        return {}, []
    with open(os.path.join(folder, "results.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    return {row["key"]: row for row in rows}, rows


def read_machine(path):
    machine = {}
    with open(path) as f:
        for line in f:
            if "\t" in line:
                key, value = line.rstrip("\n").split("\t", 1)
                machine[key] = value
    return machine


def table(disk_rows, shm):
    head = ["Figure", "Ours", "Standard tool / baseline", "Ratio", "Target", "Met"]
    if shm:
        head += ["Ours on /dev/shm", "Ratio on /dev/shm", "Met on /dev/shm"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in disk_rows:
        cells = [row["figure"], row["ours"], row["baseline"], row["ratio"], row["target"], row["met"]]
        if shm:
            other = shm.get(row["key"], {})
            cells += [other.get("ours", "-"), other.get("ratio", "-"), other.get("met", "-")]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def section(machine, disk_rows, shm, png):
    met = [row for row in disk_rows if row["met"] in ("yes", "no")]
    missed = [row["figure"] for row in met if row["met"] == "no"]
    parts = [
        BEGIN,
        "",
        "Latest run: %s, `%s`, at commit %s." % (machine.get("date", "?"),
                                                 machine.get("command", "bash scripts/bench.sh"),
                                                 machine.get("commit", "?")),
        "",
        "| Machine | |",
        "|---|---|",
        "| processor | %s |" % machine.get("cpu", "?"),
        "| cores | %s |" % machine.get("cores", "?"),
        "| memory | %s |" % machine.get("memory", "?"),
        "| disk measured (main columns) | %s |" % machine.get("disk", "?"),
        "| second column | %s |" % machine.get("shm", "not measured"),
        "| load average (1, 5, 15 min) at start / end | %s / %s |"
        % (machine.get("load_start", "?"), machine.get("load_end", "?")),
        "",
        table(disk_rows, shm),
        "",
        "Targets met on the disk: %d of %d%s." % (len(met) - len(missed), len(met),
                                                   "; missed: " + "; ".join(missed) if missed else ""),
        "",
        "![Per-backup times against the backups held, and backup time against deflate threads](%s)" % png,
        "",
        END,
    ]
    return "\n".join(parts)


def main():
    disk_folder, shm_folder, machine_file, png, doc = sys.argv[1:6]
    _, disk_rows = read_results(disk_folder)
    shm, _ = read_results(shm_folder)
    machine = read_machine(machine_file)
    generated = section(machine, disk_rows, shm, png)

    if os.path.exists(doc):
        with open(doc) as f:
            text = f.read()
    else:
        text = "# Performance\n\n## Store benchmarks\n\n%s\n%s\n" % (BEGIN, END)
    if BEGIN in text and END in text:
        start = text.index(BEGIN)
        end = text.index(END) + len(END)
        text = text[:start] + generated + text[end:]
    else:
        text = text.rstrip("\n") + "\n\n## Store benchmarks\n\n" + generated + "\n"
    temporary = doc + ".part"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, doc)
    print(table(disk_rows, shm))


if __name__ == "__main__":
    main()
