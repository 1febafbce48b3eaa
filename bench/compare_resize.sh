#!/usr/bin/env bash
# Runs the codec benchmark, then times Pillow's LANCZOS on the same images and compares.
#   bench/compare_resize.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
repetitions="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build_dir/bench/image_codec_bench" \
    --write_images="$work" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/bench.json" \
    --benchmark_out_format=json
echo
/usr/bin/python3 "$root/bench/pillow_resize.py" "$work" "$work/bench.json" "$((repetitions * 2 + 1))"
