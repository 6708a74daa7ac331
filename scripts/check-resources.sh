#!/usr/bin/env bash
# Checks the Windows resources of a build tree's products: version information with the
# project's version, company and product name in every product; in the programs with windows
# also the icon and a manifest asking for common controls 6 and per-monitor DPI awareness.
#   check-resources.sh <windres> <build dir> <version>
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <windres> <build dir> <version>" >&2; exit 2; }
windres=$1 dir=$2 version=$3
failures=0
check() {
  if eval "$2"; then echo "ok   - $1"; else echo "FAIL - $1"; failures=$((failures+1)); return 1; fi
}

# file, then "app" for a program with windows; the module's name tells its bitness
module=filter/CorvaCap.AX
[ -f "$dir/filter/CorvaCap64.AX" ] && module=filter/CorvaCap64.AX
products=(
  "$module -" "controller/ZOZevazor.exe app" "controller/ZOZctl.exe app"
  "tools/CorvaRecord.exe app" "installer/CorvaInUse.exe -" "installer/CorvaPending.exe -"
)
for p in "${products[@]}"; do
  read -r file kind <<<"$p"
  check "$file is built" "[ -f \"$dir/$file\" ]" || continue
  rc=$("$windres" -i "$dir/$file" -O rc 2>/dev/null)
  name=$(basename "$file")
  check "$name: version $version" "grep -q 'VALUE \"FileVersion\", \"$version\"' <<<\"\$rc\" && grep -q 'VALUE \"ProductVersion\", \"$version\"' <<<\"\$rc\""
  check "$name: company and product" "grep -q 'VALUE \"CompanyName\", \"Corvane\"' <<<\"\$rc\" && grep -q 'VALUE \"ProductName\", \"Corvane Camera\"' <<<\"\$rc\""
  check "$name: its own file name" "grep -q 'VALUE \"OriginalFilename\", \"$name\"' <<<\"\$rc\""
  if [ "$kind" = app ]; then
    check "$name: an icon" "grep -q RT_GROUP_ICON <<<\"\$rc\""
    check "$name: common controls 6" "grep -q 'Microsoft.Windows.Common-Controls\"\" version=\"\"6.0.0.0' <<<\"\$rc\""
    check "$name: per-monitor DPI awareness" "grep -q 'PerMonitorV2' <<<\"\$rc\" && grep -q 'true/pm' <<<\"\$rc\""
  fi
done
echo "resources: $failures failure(s)"
[ $failures -eq 0 ]
