#!/usr/bin/env bash
# Start-up time of the companion programs, with and without arguments and display.
# Usage: bench/stubs_startup.sh [build-dir]   (default: build/release)
set -euo pipefail
build=${1:-build/release}
runs=50
for program in tambo_saga tambo_ciel; do
  exe="$build/src/stubs/$program"
  for variant in "none" "args"; do
    args=(); [ "$variant" = args ] && args=(AUTO_START_REZIDENT /tmp/x.bon)
    worst=0; total=0
    for _ in $(seq $runs); do
      start=$(date +%s%N)
      env -u DISPLAY -u WAYLAND_DISPLAY "$exe" "${args[@]}"
      ms=$(( ($(date +%s%N) - start) / 1000 ))
      total=$((total + ms)); [ $ms -gt $worst ] && worst=$ms
    done
    printf '%s (%s): mean %d us, worst %d us over %d runs\n' "$program" "$variant" $((total / runs)) "$worst" $runs
  done
done
