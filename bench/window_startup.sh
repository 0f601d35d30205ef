#!/usr/bin/env bash
# Time from process start to the main window shown, with the built-in register emulator:
# offscreen and on an X server (Xvfb). The program prints the wall-clock moment its window was
# first shown on its standard output (TAMBO_QUIT_WHEN_SHOWN) and then exits as "Iesire Tambo" does.
# Usage: bench/window_startup.sh [build-dir] [runs]   (default: build/release, 20 runs)
set -euo pipefail
build=${1:-build/release}
runs=${2:-20}
exe="$build/src/app/tambo_daisy"

if [ "${3:-}" = --one ]; then  # one measurement, in milliseconds from exec to the window shown
  folder=$(mktemp -d)
  start=$(date +%s%N)
  shown=$(TAMBO_QUIT_WHEN_SHOWN=1 "$exe" --emulator --http-port $((20000 + RANDOM % 20000)) \
            --app-dir "$folder" 2>/dev/null | awk '/^window-shown-ns/ { print $2 }')
  rm -rf "$folder"
  echo $(( (shown - start) / 1000000 ))
  exit 0
fi

report() {  # label, then the samples
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '
    { v[NR] = $1; total += $1 }
    END { printf "%s: median %d ms, mean %d ms, worst %d ms over %d runs\n", label, v[int((NR + 1) / 2)], total / NR, v[NR], NR }'
}

samples=()
for _ in $(seq "$runs"); do samples+=("$(QT_QPA_PLATFORM=offscreen "$0" "$build" 1 --one)"); done
report "offscreen" "${samples[@]}"

samples=()
for _ in $(seq "$runs"); do
  samples+=("$(xvfb-run -a -s '-screen 0 1600x1200x24' env QT_QPA_PLATFORM=xcb "$0" "$build" 1 --one)")
done
report "Xvfb (xcb)" "${samples[@]}"
