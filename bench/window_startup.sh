#!/usr/bin/env bash
# Time from process start to the main window shown, with the built-in register emulator:
# offscreen and on an X server (Xvfb). The program prints the wall-clock moment its window was
# first shown (TAMBO_QUIT_WHEN_SHOWN) and then exits as "Iesire Tambo" does.
# Usage: bench/window_startup.sh [build-dir] [runs]   (default: build/release, 20 runs)
set -euo pipefail
build=${1:-build/release}
runs=${2:-20}
exe="$build/src/app/tambo_daisy"

measure() {  # prints milliseconds from exec to the window shown
  local folder start shown
  folder=$(mktemp -d)
  start=$(date +%s%N)
  shown=$(TAMBO_QUIT_WHEN_SHOWN=1 "$exe" --emulator --http-port $((20000 + RANDOM % 20000)) --app-dir "$folder" 2>&1 >/dev/null |
          awk '/^window-shown-ns/ { print $2 }')
  rm -rf "$folder"
  echo $(( (shown - start) / 1000000 ))
}

report() {  # label, then the samples
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v label="$label" -v runs="$runs" '
    { v[NR] = $1; total += $1 }
    END { printf "%s: median %d ms, mean %d ms, worst %d ms over %d runs\n", label, v[int((NR + 1) / 2)], total / NR, v[NR], runs }'
}

export -f measure
export exe
samples=()
for _ in $(seq "$runs"); do samples+=("$(QT_QPA_PLATFORM=offscreen measure)"); done
report "offscreen" "${samples[@]}"

samples=()
for _ in $(seq "$runs"); do
  samples+=("$(xvfb-run -a -s '-screen 0 1600x1200x24' env QT_QPA_PLATFORM=xcb bash -c measure)")
done
report "Xvfb (xcb)" "${samples[@]}"
