#!/usr/bin/env python3
"""The table of the Windows program under Wine against the Linux build, from
bench/windows_run's JSON lines: medians per build and case, and the ratio
Windows under Wine over Linux (times, so above 1 is slower under Wine).

Usage: windows_report.py PORTABLE_JSONL
"""
import json
import statistics
import sys

ROWS = [
    ("W1", "md4", "MD4 validation, 256 MiB (`ValidatePackage`), CPU time", "cpu_s"),
    ("W2", "7z", "7z extraction from memory, 101 MiB mixed (`C7ZipExtractAction`), wall time", "wall_s"),
    ("W3", "zip", "ZIP extraction from memory, same tree (`CGZipExtractAction`), wall time", "wall_s"),
]


def main():
    runs = {}
    with open(sys.argv[1]) as lines:
        for line in lines:
            line = line.strip()
            if line:
                entry = json.loads(line)
                runs.setdefault((entry["build"], entry["case"]), []).append(entry)
    print("| # | figure | Windows under Wine | Linux | ratio | CPU ratio |")
    print("|---|---|---|---|---|---|")
    for number, case, figure, key in ROWS:
        windows = runs.get(("windows", case), [])
        linux = runs.get(("linux", case), [])
        if not windows or not linux:
            print(f"| {number} | {figure} | — | — | — | — |")
            continue
        def median(entries, field):
            return statistics.median(entry[field] for entry in entries)
        ours, reference = median(windows, key), median(linux, key)
        cpu_ratio = median(windows, "cpu_s") / median(linux, "cpu_s")
        print(f"| {number} | {figure} | {ours:.3f} s | {reference:.3f} s | {ours / reference:.2f} | {cpu_ratio:.2f} |")


if __name__ == "__main__":
    main()
