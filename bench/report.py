#!/usr/bin/env python3
"""Composes the benchmark table from the results of one bench/run.

  report.py GBENCH_JSON RUNS_JSONL PACKAGE VALIDATION TICK_MS BUDGET_BYTES RECEIVER_JSONL

GBENCH_JSON is Google Benchmark's JSON output (with aggregates), RUNS_JSONL
the lines of bench/whole_run, PACKAGE and VALIDATION the files the whole run
served, TICK_MS the socket manager's tick, BUDGET_BYTES the receive budget
of a socket per tick and RECEIVER_JSONL the lines of bench/receiver_load.
Prints the table (Markdown) and the notes under it.
"""
import json
import os
import re
import statistics
import sys

MIB = 1 << 20


def benchmark_medians(path):
    """The median of each benchmark, with "failed_total": the failures of all
    its repetitions (from the mean)."""
    with open(path) as f:
        report = json.load(f)
    medians, means = {}, {}
    for entry in report["benchmarks"]:
        name = entry["run_name"].split("/")[0]
        if entry.get("error_occurred"):
            medians[name] = {"error": entry.get("error_message", "failed")}
        elif entry.get("aggregate_name", "median") == "median":
            medians.setdefault(name, entry)
        elif entry.get("aggregate_name") == "mean":
            means[name] = entry
    for name, mean in means.items():
        if name in medians and "failed" in mean:
            medians[name]["failed_total"] = round(mean["failed"] * mean.get("repetitions", 1))
    return medians


def lzma_decoder(entry):
    """Which LZMA decoder an extraction benchmark used, from its label: a
    libarchive version line ("libarchive 3.7.4 zlib/1.2.13 liblzma/5.8.1") or
    another tool's banner."""
    label = (entry or {}).get("label", "").strip()
    if not label:
        return "unknown"
    liblzma = re.search(r"\bliblzma/(\S+)", label)
    libarchive = re.search(r"\blibarchive (\S+)", label)
    if liblzma:
        return f"liblzma {liblzma.group(1)}" + (f" (libarchive {libarchive.group(1)})" if libarchive else "")
    return f"no liblzma: {label.split(' : ')[0]} decodes LZMA itself"


def runs(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def rate(entry):
    return entry["bytes_per_second"] if entry and "bytes_per_second" in entry else None


def seconds(entry):
    if not entry or "real_time" not in entry:
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def mbps(value):
    return f"{value / 1e6:,.0f} MB/s" if value else "n/a"


def secs(value):
    return f"{value:.3f} s" if value is not None else "n/a"


def ratio(value):
    return f"{value:.2f}" if value is not None else "n/a"


def verdict(value, goal, at_least):
    if value is None:
        return "n/a"
    return "yes" if (value >= goal if at_least else value <= goal) else "**no**"


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    bench = benchmark_medians(sys.argv[1])
    whole = runs(sys.argv[2])
    package_size = os.path.getsize(sys.argv[3])
    validation_size = os.path.getsize(sys.argv[4])
    tick = int(sys.argv[5]) / 1000.0
    budget_rate = int(sys.argv[6]) / tick
    receiver = runs(sys.argv[7])

    get = lambda name: bench.get(name)
    rows = []

    def row(number, what, ours, reference, value, goal_text, goal, at_least=True, cpu_value=None):
        rows.append((number, what, ours, reference, ratio(value), ratio(cpu_value) if cpu_value else "—",
                     goal_text, verdict(value, goal, at_least) if goal_text != "—" else "—"))

    def cpu(name):
        entry = get(name)
        return entry.get("cpu_s") if entry else None

    def cpu_ratio(reference_name, ours_name):
        r, o = cpu(reference_name), cpu(ours_name)
        return r / o if r and o else None

    # 1. MD4 validation (CPU time: bytes per CPU second).
    ours, ref = rate(get("BM_Md4_Ours_ValidatePackage")), rate(get("BM_Md4_Reference_OpenSSL"))
    row("1", "MD4 validation, 256 MiB (`ValidatePackage` / OpenSSL `MD4`, same 512 KiB chunks)",
        mbps(ours), mbps(ref), ours / ref if ours and ref else None, "≥ 1.0", 1.0)

    # 2, 3. Extraction (wall time; the ratio is the reference's time over ours).
    def extraction(number, what, ours_name, ref_name):
        o, r = seconds(get(ours_name)), seconds(get(ref_name))
        row(number, what, secs(o), secs(r), r / o if o and r else None, "≥ 1.0", 1.0,
            cpu_value=cpu_ratio(ref_name, ours_name))

    mixed7z = os.path.join(os.environ.get("QL_BENCH_DATA", ""), "mixed.7z")
    size7z = f"{os.path.getsize(mixed7z) / MIB:.0f} MiB" if os.path.exists(mixed7z) else "mixed"
    extraction("2a", f"7z extraction, {size7z} mixed (`C7ZipExtractAction` from memory / `7zz x -mmt=1`)",
               "BM_Extract7z_Ours", "BM_Extract7z_Reference_7zz")
    extraction("2b", "7z extraction, same archive (`C7ZipExtractAction` / `bsdtar -xf`)",
               "BM_Extract7z_Ours", "BM_Extract7z_Reference_bsdtar")
    extraction("3", "ZIP extraction, same tree (`CGZipExtractAction` from memory / `unzip -q`)",
               "BM_ExtractZip_Ours", "BM_ExtractZip_Reference_unzip")

    # 4. Download rate, first response byte to last body byte.
    ours_dl = get("BM_Download_Ours_CommonSession")
    ours, curl = rate(ours_dl), rate(get("BM_Download_Reference_curl"))
    smaller_is_budget = curl is None or budget_rate <= curl
    row("4a", "download 256 MiB from nginx on loopback (`CCommonSession` / `curl -o /dev/null`)",
        mbps(ours), mbps(curl), ours / curl if ours and curl else None,
        "—" if smaller_is_budget else "≥ 0.95", 0.95,
        cpu_value=cpu_ratio("BM_Download_Reference_curl", "BM_Download_Ours_CommonSession"))
    row("4b", "same download / receive budget per tick (`DefaultRateBudget` a tick)",
        mbps(ours), mbps(budget_rate), ours / budget_rate if ours else None,
        "≥ 0.95" if smaller_is_budget else "—", 0.95)

    # 5. The whole update run against its floor. The design waits for two
    # ticks: the run starts at the loader thread's first tick (whose dispatch
    # also arms the manifest's new socket, so that request goes out at once),
    # and the two package requests wait for their sockets' first tick.
    updates = [r for r in whole if r["run"] == "update"]
    launches = [r["measure"]["launch_s"] for r in updates if r["measure"]["launch_s"] is not None]
    launch = statistics.median(launches) if launches else None
    validate_rate = rate(get("BM_Md4_Ours_ValidatePackage"))
    extract_package = seconds(get("BM_ExtractUpdatePackage_Ours"))
    floor = None
    if ours and validate_rate and extract_package is not None:
        floor = 2 * tick + package_size / ours + package_size / validate_rate + extract_package
    row("5", f"whole update run, {package_size / MIB:.0f} MiB 7z package: start to downloader launch / floor",
        secs(launch), secs(floor), launch / floor if launch and floor else None, "≤ 1.1", 1.1, False)

    # 6. Peak memory of that run against the one copy of the package it
    # holds: the download buffer, validated and unpacked where it is.
    peaks = [r["measure"]["maxrss_kib"] * 1024 for r in updates]
    peak = max(peaks) if peaks else None
    bound = package_size + validation_size + 32 * MIB
    row("6", "peak resident memory of that run / package + validation file + 32 MiB",
        f"{peak / MIB:.1f} MiB" if peak else "n/a", f"{bound / MIB:.1f} MiB",
        peak / bound if peak else None, "≤ 1.0", 1.0, False)

    # 7. CPU time while waiting on a stalled server.
    stalls = [r["measure"] for r in whole if r["run"] == "stall"]
    cpu = stalls[0]["user_s"] + stalls[0]["sys_s"] if stalls else None
    wall = stalls[0]["wall_s"] if stalls else None
    share = cpu / wall if cpu is not None and wall else None
    row("7", "CPU of `qlupdater` waiting 20 s on a stalled server / 1 % of one core",
        f"{cpu:.3f} s in {wall:.1f} s ({100 * share:.2f} %)" if share is not None else "n/a",
        "1 %", share / 0.01 if share is not None else None, "≤ 1.0", 1.0, False)

    # 8, 9. The report receiver: packets recorded per second, and the
    # largest burst of clients served whole with every packet recorded once.
    def whole(result):
        packets = result["clients"] * result["packets_per_client"]
        return (result["served_whole"] == result["clients"] and result.get("recorded_once") == packets
                and result.get("duplicated") == 0)

    throughput = next((r["result"] for r in receiver if r["run"] == "throughput" and r["result"]), None)
    rows.append(("8", "report receiver: packets recorded per second, 100 clients × 2,000 packets, 16 in flight each",
                 f"{throughput['answers_per_second']:,.0f}/s" if throughput and whole(throughput) else "n/a",
                 "—", "—", "—", "—", "—"))
    bursts = [r for r in receiver if r["run"].startswith("burst") and r["result"]]
    served = [r["result"]["clients"] for r in bursts if whole(r["result"])]
    largest = max(served) if served else None
    burst_goal = 10000
    row("9", "report receiver: largest burst of clients at once (7 packets each) served whole and recorded once "
        "/ goal", f"{largest:,}" if largest else "n/a", f"{burst_goal:,}",
        largest / burst_goal if largest else None, "≥ 1.0", 1.0)

    # 10. The install all or nothing against writing in place.
    staged, in_place = get("BM_InstallUpdatePackage_Staged"), get("BM_InstallUpdatePackage_InPlace")
    o, r = seconds(staged), seconds(in_place)
    row("10a", f"install of the {package_size / MIB:.0f} MiB 7z package over the old release: "
        "staged (extraction + swap) / in place (extraction only)",
        secs(o), secs(r), o / r if o and r else None, "—", None, False)
    peak_o = staged.get("peak_disk_mib") if staged else None
    peak_r = in_place.get("peak_disk_mib") if in_place else None
    row("10b", "peak disk use of the install folder during that install: staged / in place",
        f"{peak_o:.1f} MiB" if peak_o else "n/a", f"{peak_r:.1f} MiB" if peak_r else "n/a",
        peak_o / peak_r if peak_o and peak_r else None, "—", None, False)

    print("| # | figure | ours | reference | ratio | CPU ratio | goal | met |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")

    print()
    notes = ["- Ratio: ours over the reference for rates and for rows 5 to 7, the reference's time over ours "
             "for rows 2 and 3, so above 1 is better in rows 1 to 4 and below 1 is better in rows 5 to 7. "
             "CPU ratio: the same comparison by CPU time (user and system) of one extraction or download, "
             "which a busy machine disturbs less than wall time; row 1 is measured in CPU time throughout."]
    ours_7z = lzma_decoder(get("BM_Extract7z_Ours"))
    notes.append(f"- liblzma of rows 2a and 2b: ours {ours_7z}; 7zz {lzma_decoder(get('BM_Extract7z_Reference_7zz'))}; "
                 f"bsdtar {lzma_decoder(get('BM_Extract7z_Reference_bsdtar'))}. Row 5's updater links the same "
                 f"liblzma as ours.")
    for name, entry in sorted(bench.items()):
        if "error" in entry:
            notes.append(f"- {name} failed: {entry['error']}")
    if ours_dl and ours_dl.get("failed_total"):
        notes.append(f"- Row 4: {ours_dl['failed_total']} of our downloads failed (last reason "
                     f"{ours_dl.get('last_failure', 0):.0f}) and were made again; only complete ones are timed.")
    if ours_dl and "session_s" in ours_dl:
        notes.append(f"- Row 4, ours from `Start` to the whole body: {ours_dl['session_s']:.3f} s for 256 MiB "
                     f"(includes the wait for the new socket's first tick before the request goes out).")
    if floor is not None:
        notes.append(f"- Row 5 floor: 2 ticks ({2 * tick:.0f} s: the loader thread starts the run at its first tick, "
                     f"and the package and validation requests go out at their sockets' first tick) "
                     f"+ {package_size / MIB:.1f} MiB at row 4's rate "
                     f"({package_size / ours:.3f} s) + validation at row 1's rate "
                     f"({package_size / validate_rate:.3f} s) + extraction of this package "
                     f"({extract_package:.3f} s).")
    if updates:
        installed = sorted({r["installed"] for r in updates})
        walls = ", ".join(f"{r['measure']['wall_s']:.3f}" for r in updates)
        notes.append(f"- Row 5/6 runs: {len(updates)}; installed version afterwards: {', '.join(installed)}; "
                     f"process wall times (to exit): {walls} s; launch times: "
                     + ", ".join(f"{t:.3f}" for t in launches) + " s.")
    if bursts:
        cells = []
        for r in bursts:
            b = r["result"]
            packets = b["clients"] * b["packets_per_client"]
            cells.append(f"{b['clients']:,} / {b['served_whole']:,} / {b['refused'] + b['cut'] + b['timed_out']:,} / "
                         f"{b.get('recorded_once', 0):,} of {packets:,} in {b['seconds']:.2f} s")
        notes.append("- Row 9, each burst against a fresh receiver (clients at once / served whole / refused or cut / "
                     "packets recorded once): " + "; ".join(cells) + f". Largest burst tried: what the open-file "
                     f"hard limit ({bursts[-1]['open_file_limit']}) leaves the receiver and the load tool, at most "
                     f"50,000; listen queue limit (net.core.somaxconn) {bursts[-1]['somaxconn']}.")
    print("\n".join(notes))


if __name__ == "__main__":
    main()
