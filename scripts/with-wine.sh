#!/usr/bin/env bash
# with-wine.sh <build-dir> <command...>
# Runs a command inside the Wine environment of a build tree, starting it first when it is
# not running and stopping it afterwards only when this call started it.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <build-dir> <command...>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd); shift

started=0
if ! "$here/wine-env.sh" status "$dir"; then
  "$here/wine-env.sh" start "$dir" >&2
  started=1
fi
# Stops only what this call started; the command's own exit status stands either way.
cleanup() {
  if [ $started = 1 ]; then "$here/wine-env.sh" stop "$dir" || true; fi
}
trap cleanup EXIT
# shellcheck disable=SC1091
. "$dir/wine-env.sh"
"$@"
