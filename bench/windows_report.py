#!/usr/bin/env python3
"""The table of the Windows program under Wine against the Linux build, from
bench/windows_run's JSON lines (medians per build and case) and the whole
runs of bench/whole_run and bench/windows_whole_run: the ratio is Windows
under Wine over Linux (times, so above 1 is slower under Wine).

Usage: windows_report.py PORTABLE_JSONL LINUX_RUNS_JSONL WINDOWS_RUNS_JSONL
"""
import json
import statistics
import sys

ROWS = [
    ("W1", "md4", "MD4 validation, 256 MiB (`ValidatePackage`), CPU time", "cpu_s"),
    ("W2", "7z", "7z extraction from memory, 101 MiB mixed (`C7ZipExtractAction`), wall time", "wall_s"),
    ("W3", "zip", "ZIP extraction from memory, same tree (`CGZipExtractAction`), wall time", "wall_s"),
]


def json_lines(path):
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def launches(path, kind="update"):
    return [r["measure"]["launch_s"] for r in json_lines(path)
            if r["run"] == kind and r["measure"]["launch_s"] is not None]


def whole_run_row(linux_path, windows_path):
    figure = "whole update run, 64 MiB 7z package, nginx on Linux: start to downloader launch"
    linux, windows = launches(linux_path), launches(windows_path)
    if not linux or not windows:
        return f"| W4 | {figure} | — | — | — | — |"
    ours, reference = statistics.median(windows), statistics.median(linux)
    return f"| W4 | {figure} | {ours:.3f} s | {reference:.3f} s | {ours / reference:.2f} | — |"


def main():
    runs = {}
    for entry in json_lines(sys.argv[1]):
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
    print(whole_run_row(sys.argv[2], sys.argv[3]))
    wine_start = launches(sys.argv[3], "wine_start")
    if wine_start:
        print()
        print(f"- W4, Wine's own start of a program (the demo downloader alone, start to its record): "
              f"{statistics.median(wine_start):.3f} s.")


if __name__ == "__main__":
    main()
