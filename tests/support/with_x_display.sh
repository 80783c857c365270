#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1280 x 720), which ends with the command. The
# server names its display itself, so tests running side by side never meet on one.
set -euo pipefail
numbers="$(mktemp -u)"
mkfifo "$numbers"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x720x24 3>"$numbers" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$numbers"' EXIT
read -r number <"$numbers"
DISPLAY=":$number" "$@"
