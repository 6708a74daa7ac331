#!/usr/bin/env bash
# The emulator through which CTest runs the Windows test binaries.
#
# On a loaded machine Wine now and then fails to create the process at all ("Application
# could not be started ... ShellExecuteEx failed"): the program never ran, so nothing was
# tested. Such a launch is tried again, up to three times; a program that ran and failed is
# reported as it is.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: no Wine environment; run under scripts/with-wine.sh <build-dir>" >&2
  exit 2
fi

outlog=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$outlog"' EXIT

for attempt in 1 2 3; do
  # Standard output goes on to CTest as it comes, and into outlog to look for the launch
  # failure, which Wine's start.exe writes there; standard error passes untouched.
  wine "$@" | tee "$outlog"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] || ! grep -q "Application could not be started" "$outlog"; then
    # A program whose cases all passed can still end badly (at its exit): say how it ended.
    [ "$rc" -eq 0 ] || echo "wine-run: $1 ended with exit code $rc" >&2
    exit "$rc"
  fi
  if [ "$attempt" -eq 3 ]; then
    echo "wine-run: Wine could not start $1 three times; giving up" >&2
    exit "$rc"
  fi
  echo "wine-run: Wine could not start $1 (attempt $attempt); trying again" >&2
  sleep 1
done
