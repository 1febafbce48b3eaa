#!/usr/bin/python3
"""Times Pillow's LANCZOS resize on the images image_codec_bench wrote and compares with ours.

usage: pillow_resize.py IMAGE_DIR BENCH_JSON [REPETITIONS]

IMAGE_DIR holds the sources and our results (image_codec_bench --write_images=IMAGE_DIR);
BENCH_JSON is that benchmark's --benchmark_out file, from which our median times are taken.
Prints, per case, both medians, the ratio ours/Pillow and the PSNR between the two results.
"""

import json
import math
import statistics
import sys
import time

from PIL import Image, ImageChops

CASES = [
    # (label, benchmark name, source file, our result file)
    ("RGB 2480x3508 -> 1240x1754", "ResizeRgb2480x3508To1240x1754", "rgb-source.ppm", "rgb-ours.ppm"),
    ("gray 4960x7016 -> 1240x1754", "ResizeGray4960x7016To1240x1754", "gray-source.pgm", "gray-ours.pgm"),
]
TARGET = (1240, 1754)


def psnr(a, b):
    """PSNR in dB over all samples, from the histogram of absolute differences."""
    histogram = ImageChops.difference(a, b).histogram()
    bands = len(a.getbands())
    squares = sum(count * (value % 256) ** 2 for value, count in enumerate(histogram))
    samples = a.width * a.height * bands
    mse = squares / samples
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def our_median_ms(report, name):
    for entry in report["benchmarks"]:
        if entry.get("run_name", "").startswith(name) and entry.get("aggregate_name") == "median":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
            return entry["real_time"] * scale
    raise SystemExit(f"no median for {name} in the benchmark report")


def pillow_median_ms(source, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        source.resize(TARGET, Image.LANCZOS)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    directory, report_path = sys.argv[1], sys.argv[2]
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    with open(report_path) as report_file:
        report = json.load(report_file)

    print(f"{'case':30} {'ours ms':>9} {'Pillow ms':>10} {'ratio':>7} {'PSNR dB':>8}")
    for label, name, source_file, ours_file in CASES:
        source = Image.open(f"{directory}/{source_file}")
        source.load()
        ours = Image.open(f"{directory}/{ours_file}")
        ours.load()
        pillow_ms = pillow_median_ms(source, repetitions)
        ours_ms = our_median_ms(report, name)
        quality = psnr(ours, source.resize(TARGET, Image.LANCZOS))
        print(f"{label:30} {ours_ms:9.1f} {pillow_ms:10.1f} {ours_ms / pillow_ms:7.2f} {quality:8.1f}")


if __name__ == "__main__":
    main()
