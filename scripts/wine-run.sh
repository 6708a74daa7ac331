#!/usr/bin/env bash
# The emulator through which CTest runs the Windows test binaries.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: no Wine environment; run under scripts/with-wine.sh <build-dir>" >&2
  exit 2
fi
exec wine "$@"
