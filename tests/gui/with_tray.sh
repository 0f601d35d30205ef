#!/usr/bin/env bash
# Runs a test program on a private X server with a tray host (Debian's trayer) beside it.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  trayer --edge top --align right --widthtype request --height 24 &
  tray=$!
  trap "kill $tray 2>/dev/null || true" EXIT
  TAMBO_EXPECT_TRAY=1 QT_QPA_PLATFORM=xcb "$@"
' with-tray "$@"
