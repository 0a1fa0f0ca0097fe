#!/usr/bin/env python3
"""Turns a quindle-bench JSON report into the engine's figures table (Markdown).

usage: table.py REPORT.json [FOOTPRINT.json ...]

Takes the median aggregate where the run had repetitions, else the single run. Ratios are
formed from figures of the same report, so they hold on a machine whose speed drifts."""
import json
import re
import sys

FORMS = [("base", "base 16-bit", "bf16"), ("base-int8", "base 8-bit", "int8"),
         ("large-v3-turbo", "large-v3-turbo 16-bit", "bf16"),
         ("large-v3-turbo-int8", "large-v3-turbo 8-bit", "int8")]


def load(path):
    runs = {}
    with open(path) as f:
        report = json.load(f)
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        key = re.sub(r"/(min_time|iterations):[^/]*|/real_time|_median$", "", b["name"])
        runs[key] = b
    return report.get("context", {}), runs


def millis(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main():
    context, runs = load(sys.argv[1])
    threads = sorted({int(m.group(1)) for k in runs for m in [re.search(r"threads:(\d+)", k)] if m})
    print(f"CPUs: {context.get('num_cpus')}, MHz {context.get('mhz_per_cpu')}, caches "
          + ", ".join(f"L{c['level']} {c['size'] >> 10} KB" for c in context.get("caches", [])))
    for precision in ("bf16", "int8"):
        figures = [f"{runs[k]['GFLOP/s']:.0f} on {t} threads" for t in threads
                   for k in [f"BM_Gemm/{precision}/threads:{t}"] if k in runs]
        print(f"GEMM {precision} 1500x1280x5120: " + ", ".join(figures) + " GFLOP/s")
    print()
    print("| form | threads | encoder window | encoder ÷ GEMM | decoder step | weight stream | step ÷ stream |"
          " in turns: step ÷ stream | Dictation5s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for form, label, precision in FORMS:
        for t in threads:
            get = lambda name: runs.get(f"{name}/{form}/threads:{t}")
            enc, step, stream, turns, dict5 = (get(n) for n in ("BM_EncoderWindow", "BM_DecoderStep", "BM_WeightStream",
                                                               "BM_StepOverStream", "BM_Dictation5s"))
            gemm = runs.get(f"BM_Gemm/{precision}/threads:{t}")
            if not enc:
                continue
            cells = [label, str(t), f"{millis(enc):,.0f} ms",
                     f"{enc['GFLOP/s'] / gemm['GFLOP/s']:.2f}" if gemm else "",
                     f"{millis(step):.2f} ms" if step else "", f"{millis(stream):.2f} ms" if stream else "",
                     f"{millis(step) / millis(stream):.2f}" if step and stream else "",
                     (f"{turns['step/stream']:.2f}, pairs {turns['pair_ratio']:.2f} [{turns['pair_q1']:.2f}–{turns['pair_q3']:.2f}]"
                      f" ({turns['step_ms']:.2f} / {turns['stream_ms']:.2f} ms)") if turns else "",
                     f"{millis(dict5):,.0f} ms" if dict5 else ""]
            print("| " + " | ".join(cells) + " |")
    for path in sys.argv[2:]:
        for name, b in load(path)[1].items():
            if name.startswith("BM_Footprint"):
                print(f"\n{name}: helper footprint {b['footprint_last_MB']:,.0f} MB; resident set after the 1st "
                      f"{b['rss_first_MB']:,.0f}, 10th {b['rss_10_MB']:,.0f}, 50th {b['rss_50_MB']:,.0f}, "
                      f"last {b['rss_last_MB']:,.0f} MB")


if __name__ == "__main__":
    main()
