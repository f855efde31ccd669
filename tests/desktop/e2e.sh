#!/usr/bin/env bash
# End-to-end test of the application in a virtual X display: the real binary with its window,
# server and watchers. Usage: e2e.sh REELVANE_BINARY PROJECT_WRITER OUTPUT_DIR
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 REELVANE_BINARY PROJECT_WRITER OUTPUT_DIR" >&2
  exit 2
fi
for tool in xvfb-run xauth xdotool import convert node dbus-run-session dbus-monitor dunst dunstctl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$3"
# A session bus of its own, for the desktop notifications (a notification service runs on it).
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- node "$here/e2e.mjs" "$1" "$2" "$3"
