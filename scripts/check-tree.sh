#!/usr/bin/env bash
# Checks of the source tree that need no build: every C and C++ file is formatted as
# .clang-format says, and each folder includes only the folders below it
# (docs/ARCHITECTURE.md), and no two files have names that differ only in letter case (a
# checkout on Windows keeps one of them). Prints each offence and exits 1 when there is one.
#   scripts/check-tree.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

status=0
format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $format ]]; then
  echo "check-tree: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Tracked files and new ones that git does not ignore, as they stand in the work tree; out of
# a git checkout, every source file outside the build trees.
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
  else
    find . \( -path ./build -o -path './build*' -o -path ./out \) -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
      -print | sed 's|^\./||'
  fi
}
mapfile -t files < <(list_sources | sort -u | while read -r f; do [[ -f $f ]] && echo "$f"; done)

unformatted=()
for f in "${files[@]}"; do
  if ! "$format" --dry-run -Werror "$f" >/dev/null 2>&1; then unformatted+=("$f"); fi
done
if ((${#unformatted[@]})); then
  status=1
  echo "check-tree: not formatted (run: $format -i FILE):"
  printf '  %s\n' "${unformatted[@]}"
fi

# folder (a path prefix) -> the folders its files may include from.
layers=(
  "imaging/:imaging"
  "control/codec/:control/codec"
  "dshow/:dshow"
  "control/:control dshow"
  "sources/:control/codec dshow feed/feed_section.h feed/ring_reader.h imaging sources"
  "player/:dshow imaging sources player"
  "feed/ring_reader.:control/codec feed imaging"
  "feed/:control/codec feed"
  "mf/:control/codec dshow/sync.h dshow/com_ptr.h feed/feed_section.h feed/ring_reader.h imaging mf"
  "twin/:control/codec dshow feed imaging player sources twin"
  "controller/:control controller feed mf/camera_settings.h mf/mf_names.h mf/virtual_camera.h"
  "tools/:tools dshow/com_ptr.h control/codec/camera_format.h"
)
for f in "${files[@]}"; do
  allowed=""
  for rule in "${layers[@]}"; do
    if [[ $f == "${rule%%:*}"* ]]; then
      allowed=${rule#*:}
      break
    fi
  done
  [[ -z $allowed ]] && continue
  while IFS= read -r inc; do
    ok=0
    for a in $allowed; do
      [[ $inc == "$a" || $inc == "$a"/* ]] && ok=1
    done
    # A file of the folder's own directory, named without a folder.
    [[ $inc != */* ]] && ok=1
    if ((!ok)); then
      status=1
      echo "check-tree: $f includes \"$inc\", which its layer may not use"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  names=$(git ls-files --cached --others --exclude-standard | while read -r f; do
    [[ -e $f ]] && echo "$f"
  done)
  clashes=$(sort -f <<<"$names" | uniq -di)
  if [[ -n $clashes ]]; then
    status=1
    echo "check-tree: names that differ only in letter case (one file on Windows):"
    grep -Fixf <(echo "$clashes") <<<"$names" | sed 's/^/  /'
  fi
fi

exit $status
