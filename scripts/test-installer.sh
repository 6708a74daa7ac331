#!/usr/bin/env bash
# Installs the camera with its setup program into a fresh Wine prefix and checks what an
# installation leaves: silent install, install over it, both bitnesses see and record the
# camera, silent uninstall leaves nothing of ours.
#   test-installer.sh <32-bit build dir> <64-bit build dir>
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build-i686> <build-x86_64>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
b32=$(cd "$1" && pwd)
b64=$(cd "$2" && pwd)
work=$b64/installer-test
rm -rf "$work"
mkdir -p "$work"
setup=$work/CorvaneCameraSetup.exe
"$here/make-installer.sh" "$b32" "$b64" "$setup" >/dev/null || exit 1

"$here/with-wine.sh" "$work" bash -uo pipefail -c '
  b32=$1 b64=$2 setup=$3 work=$4
  failures=0
  check() { if eval "$2"; then echo "ok   - $1"; else echo "FAIL - $1"; failures=$((failures+1)); fi; }
  dir="$WINEPREFIX/drive_c/Program Files/Corvane Camera"
  uninst="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaneCamera"
  clsid="HKCR\\CLSID\\{5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}"
  lists() { wine "$1" --list 2>&1 | grep -q "Corvane虚拟摄像头"; }
  records() {
    wine "$1" --seconds 2 --quiet --out "$(winepath -w "$work/$2.avi")" >"$work/$2.log" 2>&1 &&
      grep -q "^Frames written: [1-9]" "$work/$2.log"
  }
  key() { wine reg query "$1" /reg:$2 >/dev/null 2>&1; }
  # The uninstaller runs on from a copy of itself; wait until its work is done.
  gone() { for _ in $(seq 100); do [ ! -e "$dir" ] && return 0; sleep 0.2; done; return 1; }

  check "silent install succeeds" "wine \"$setup\" /S"
  # Recording starts the control program, which stays: the upgrade must replace it anyway.
  check "a 32-bit application records from it" "records \"$b32/tools/CorvaRecord.exe\" rec32"
  check "installing again over it succeeds" "wine \"$setup\" /S"
  check "one installation directory with both filters" \
        "[ -f \"$dir/CorvaCap.AX\" ] && [ -f \"$dir/CorvaCap64.AX\" ] && [ -f \"$dir/ZOZevazor.exe\" ] && [ -f \"$dir/ZOZctl.exe\" ] && [ -f \"$dir/bg.jpg\" ] && [ -f \"$dir/FileNotFound.jpg\" ] && [ -f \"$dir/FileError.jpg\" ]"
  check "one entry in the list of installed programs" \
        "[ \$(wine reg query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\" /reg:64 2>/dev/null | grep -c CorvaneCamera) -eq 1 ]"
  check "the install directory for the 32-bit filter" "wine reg query \"HKLM\\Software\\Corvane\\Camera\" /v Install /reg:32 | grep -q \"Corvane Camera\""
  check "the install directory for the 64-bit filter" "wine reg query \"HKLM\\Software\\Corvane\\Camera\" /v Install /reg:64 | grep -q \"Corvane Camera\""
  check "a 32-bit application lists the camera" "lists \"$b32/tools/CorvaRecord.exe\""
  check "a 64-bit application lists the camera" "lists \"$b64/tools/CorvaRecord.exe\""
  check "a 32-bit application records from the upgrade" "records \"$b32/tools/CorvaRecord.exe\" rec32b"
  check "a 64-bit application records from it" "records \"$b64/tools/CorvaRecord.exe\" rec64"

  check "silent uninstall succeeds" "wine \"$dir/Uninstall.exe\" /S && gone"
  check "no file of ours is left" "[ ! -e \"$dir\" ]"
  check "no setting of ours is left" "! key \"HKLM\\Software\\Corvane\" 32 && ! key \"HKLM\\Software\\Corvane\" 64"
  check "no installed-programs entry is left" "! key \"$uninst\" 64 && ! key \"$uninst\" 32"
  check "no class registration is left" "! key \"$clsid\" 32 && ! key \"$clsid\" 64"
  check "a 32-bit application no longer lists it" "! lists \"$b32/tools/CorvaRecord.exe\""
  check "a 64-bit application no longer lists it" "! lists \"$b64/tools/CorvaRecord.exe\""
  echo "installer: $failures failure(s)"
  [ $failures -eq 0 ]
' installer-test "$b32" "$b64" "$setup" "$work"
