#!/usr/bin/env bash
# Installs the camera with its setup program into a fresh Wine prefix and checks what an
# installation leaves, with the camera idle and with a capture application recording from it:
#   - silent install, install over it, both bitnesses see and record the camera;
#   - an interactive upgrade while the camera records, cancelled at the in-use question through
#     window messages: the old installation is untouched and works;
#   - a silent upgrade to a setup whose filters differ while the camera records: exit code 3010,
#     the filter in use is replaced at the restart (wineboot -r performs what a restart does:
#     pending renames, then RunOnce), and the camera stays listed throughout;
#   - a silent uninstall while the camera records: 3010, and after the restart nothing of ours
#     is left, the user's settings included;
#   - a silent uninstall while the camera records and a silent install before the restart: after
#     it the installation is whole, with nothing of the uninstall left to run;
#   - an upgrade that closed the control program starts it again;
#   - /CAMERAS=N lists that many cameras in both bitnesses, an upgrade keeps the number, a
#     lower number takes the others away, a number outside 1 to 4 is refused;
#   - install and uninstall with the camera idle leave nothing of ours.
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

# The upgrade: the same build with filters that differ from the installed ones (bytes after
# the image, which the loader ignores).
for t in 32 64; do
  src=$b32; [ $t = 64 ] && src=$b64
  mkdir -p "$work/new$t/filter" "$work/new$t/controller" "$work/new$t/installer" "$work/new$t/tools" \
    "$work/new$t/feed"
  cp "$src"/filter/CorvaCap*.AX "$work/new$t/filter/"
  cp "$src"/feed/CorvaFeed*.dll "$work/new$t/feed/"
  cp "$src/installer/CorvaInUse.exe" "$work/new$t/installer/"
  cp "$src/corva_version.nsh" "$work/new$t/"
  if [ $t = 32 ]; then
    cp "$src/controller/ZOZevazor.exe" "$src/controller/ZOZctl.exe" "$work/new32/controller/"
    cp "$src/installer/CorvaPending.exe" "$work/new32/installer/"
    cp "$src/tools/CorvaRecord.exe" "$work/new32/tools/"
    mkdir -p "$work/new32/twin" && cp "$src/twin/CorvaTwin.exe" "$work/new32/twin/"
  fi
  mkdir -p "$work/new$t/mf"
  cp "$src"/mf/CorvaMF*.dll "$work/new$t/mf/"
  printf 'upgraded filter %s\n' "$t" >>"$(ls "$work/new$t"/filter/CorvaCap*.AX)"
done
upgrade=$work/CorvaneCameraUpgrade.exe
"$here/make-installer.sh" "$work/new32" "$work/new64" "$upgrade" >/dev/null || exit 1

"$here/with-wine.sh" "$work" bash -uo pipefail -c '
  b32=$1 b64=$2 setup=$3 upgrade=$4 work=$5
  failures=0
  check() { if eval "$2"; then echo "ok   - $1"; else echo "FAIL - $1"; failures=$((failures+1)); fi; }
  dir="$WINEPREFIX/drive_c/Program Files/Corvane Camera"
  windir="C:\\Program Files\\Corvane Camera"
  uninst="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvaneCamera"
  clsid="HKCR\\CLSID\\{5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35}"
  mfclsid="HKCR\\CLSID\\{5EE20508-2ABC-489C-8CAD-6E72C768EFEC}"
  # The classes of cameras 2 to 4 (camera 1 is $clsid).
  camclsids="5B2F7A11 5B2F7A12 5B2F7A13"
  no_camera_classes() {
    local c
    for c in $camclsids; do
      ! key "HKCR\\CLSID\\{$c-3C4D-4E8A-9F61-2D7C0B8E4A35}" 32 &&
        ! key "HKCR\\CLSID\\{$c-3C4D-4E8A-9F61-2D7C0B8E4A35}" 64 || return 1
    done
  }
  shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvane Camera.lnk"
  version=$(sed -n "s/^!define VERSION \"\(.*\)\"/\1/p" "$b32/corva_version.nsh")
  # The names only (a listing that opened the devices would hold the module in use), and
  # through a file, not a pipe: a control program that loading the camera starts keeps the
  # standard error of the listing (Wine passes it on to every child process), so a pipe would
  # stay open until that program ends.
  lists() {
    wine "$1" --list --no-formats >"$work/list.log" 2>&1
    grep "Corvane虚拟摄像头" "$work/list.log" >/dev/null
  }
  records() {
    wine "$1" --seconds 2 --quiet --out "$(winepath -w "$work/$2.avi")" >"$work/$2.log" 2>&1 &&
      grep -q "^Frames written: [1-9]" "$work/$2.log"
  }
  # grep that reads all its input: with pipefail, grep -q can fail the writer with SIGPIPE.
  has() { grep "$@" >/dev/null; }
  key() { wine reg query "$1" /reg:$2 >/dev/null 2>&1; }
  value() { wine reg query "$1" /v "$2" /reg:$3 2>/dev/null | tr -d "\r" | grep "$2"; }
  # Runs a setup program through setup_driver (program, arguments, --, steps) and prints
  # its whole exit code; run() only runs it.
  drive() {
    wine "$b64/tests/installer/setup_driver.exe" "$@" >"$work/run.log" 2>&1
    tr -d "\r" <"$work/run.log" >&2
    sed -n "s/^setup_driver: exit code //p" "$work/run.log" | tr -d "\r"
  }
  run() { drive "$@" --; }
  # The processes that use the installation (CorvaInUse answers 1 when it names any).
  users() { { wine "$b32/installer/CorvaInUse.exe" "$windir" || true; } | tr -d "\r"; }
  # The uninstaller runs on from a copy of itself; wait until its work is done.
  gone() { for _ in $(seq 300); do [ ! -e "$dir" ] && return 0; sleep 0.2; done; return 1; }
  digest() { (cd "$dir" && sha256sum -- *) 2>/dev/null; }
  settings() { wine reg add "HKCU\\Software\\Corvane\\ZOZevazor" /v Recent0 /d "C:\\clip.avi" /f /reg:32 >/dev/null 2>&1; }
  no_settings() { ! key "HKCU\\Software\\Corvane" 32 && ! key "HKCU\\Software\\Corvane" 64; }
  nothing_left() {
    [ ! -e "$dir" ] && ! key "HKLM\\Software\\Corvane" 32 && ! key "HKLM\\Software\\Corvane" 64 &&
      ! key "$uninst" 64 && ! key "$uninst" 32 && ! key "$clsid" 32 && ! key "$clsid" 64 &&
      ! key "$mfclsid" 32 && ! key "$mfclsid" 64 && no_camera_classes &&
      no_settings && [ ! -e "$shortcut" ]
  }
  # A 32-bit application recording from the camera for as long as the test needs it.
  recording=
  start_recording() {
    rm -f "$work/$1.avi"
    wine "$b32/tools/CorvaRecord.exe" --seconds 900 --quiet --out "$(winepath -w "$work/$1.avi")" \
      >"$work/$1.log" 2>&1 &
    recording=$!
    # In use once the application has loaded the filter.
    for _ in $(seq 300); do
      users | grep CorvaRecord.exe >/dev/null && return 0
      kill -0 $recording 2>/dev/null || return 1
      sleep 0.2
    done
    return 1
  }
  stop_recording() { kill $recording 2>/dev/null; wait $recording 2>/dev/null; recording=; }
  # A control program runs and lists the application with program name $1 (by its process id)
  # among those that use the camera; it finds them a moment after it starts.
  control_serves() {
    local wpid
    wpid=$(users | sed -n "s/^$1 (process \([0-9]*\))\$/\1/p" | head -n1)
    [ -n "$wpid" ] || return 1
    for _ in $(seq 150); do
      wine "$dir/ZOZctl.exe" list 2>/dev/null | tr -d "\r" >"$work/apps.log"
      grep "^pid $wpid\b" "$work/apps.log" >/dev/null && return 0
      sleep 0.2
    done
    cat "$work/apps.log"
    return 1
  }
  # What a restart does to the prefix: every program ends, pending renames, then RunOnce.
  restart() { stop_recording; wine wineboot -r >/dev/null 2>&1; }
  trap "[ -n \"\$recording\" ] && kill \$recording 2>/dev/null" EXIT

  # ---- idle
  check "silent install succeeds" "wine \"$setup\" /S"
  # Recording starts the control program, which stays: the upgrade must replace it anyway.
  check "a 32-bit application records from it" "records \"$b32/tools/CorvaRecord.exe\" rec32"
  check "installing again over it succeeds" "wine \"$setup\" /S"
  check "one installation directory with both filters" \
        "[ -f \"$dir/CorvaCap.AX\" ] && [ -f \"$dir/CorvaCap64.AX\" ] && [ -f \"$dir/ZOZevazor.exe\" ] && [ -f \"$dir/ZOZctl.exe\" ] && [ -f \"$dir/CorvaFeed.dll\" ] && [ -f \"$dir/CorvaFeed64.dll\" ] && [ -f \"$dir/corva_feed.h\" ] && [ -f \"$dir/bg.jpg\" ] && [ -f \"$dir/FileNotFound.jpg\" ] && [ -f \"$dir/FileError.jpg\" ]"
  check "no temporary file is left" "! ls \"$dir\" | has corva-new"
  check "the files of the Media Foundation camera are installed" \
        "[ -f \"$dir/CorvaMF.dll\" ] && [ -f \"$dir/CorvaMF64.dll\" ] && [ -f \"$dir/CorvaTwin.exe\" ]"
  check "without the option its source is not registered" "! key \"$mfclsid\" 32 && ! key \"$mfclsid\" 64"
  # The option asks for a software camera, which this system does not have (ZOZctl answers 12).
  rc=$(run "$(winepath -w "$setup")" /S /MFCAMERA)
  check "a silent install with /MFCAMERA goes on where there are no software cameras" "[ \"$rc\" = 0 ]"
  check "and leaves no trace of the Media Foundation camera" \
        "! key \"$mfclsid\" 32 && ! key \"$mfclsid\" 64 && ! value \"HKLM\\Software\\Corvane\\Camera\" MFCamera 64"
  check "one entry in the list of installed programs" \
        "[ \$(wine reg query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\" /reg:64 2>/dev/null | grep -c CorvaneCamera) -eq 1 ]"
  check "the entry has the build version $version, the publisher, an icon and a size" \
        "value \"$uninst\" DisplayVersion 64 | has \" $version\$\" && value \"$uninst\" Publisher 64 | has Corvane && value \"$uninst\" DisplayIcon 64 | has ZOZevazor.exe && value \"$uninst\" EstimatedSize 64 | has 0x"
  check "a Start-menu entry opens the control program" "[ -f \"$shortcut\" ]"
  check "the install directory for the 32-bit filter" "wine reg query \"HKLM\\Software\\Corvane\\Camera\" /v Install /reg:32 | has \"Corvane Camera\""
  check "the install directory for the 64-bit filter" "wine reg query \"HKLM\\Software\\Corvane\\Camera\" /v Install /reg:64 | has \"Corvane Camera\""
  check "a 32-bit application lists the camera" "lists \"$b32/tools/CorvaRecord.exe\""
  check "a 64-bit application lists the camera" "lists \"$b64/tools/CorvaRecord.exe\""
  check "a 32-bit application records from the upgrade" "records \"$b32/tools/CorvaRecord.exe\" rec32b"
  check "a 64-bit application records from it" "records \"$b64/tools/CorvaRecord.exe\" rec64"

  # ---- several cameras
  # How many of our cameras an application of that bitness lists.
  ours() {
    wine "$1" --list --no-formats >"$work/list.log" 2>&1
    tr -d "\r" <"$work/list.log" | grep -c "Corvane虚拟摄像头"
  }
  listed() {
    [ "$(ours "$b32/tools/CorvaRecord.exe")" = "$1" ] && [ "$(ours "$b64/tools/CorvaRecord.exe")" = "$1" ]
  }
  check "a silent install with /CAMERAS=3 lists three cameras in both bitnesses" \
        "wine \"$setup\" /S /CAMERAS=3 && listed 3"
  check "installing again keeps the number" "wine \"$setup\" /S && listed 3"
  rc=$(run "$(winepath -w "$setup")" /S /CAMERAS=5)
  check "/CAMERAS=5 is refused with exit code 2 and changes nothing" "[ \"$rc\" = 2 ] && listed 3"
  check "/CAMERAS=1 takes the others away" "wine \"$setup\" /S /CAMERAS=1 && listed 1 && no_camera_classes"
  # Two cameras from here on: the uninstalls below remove them too.
  check "/CAMERAS=2 lists two" "wine \"$setup\" /S /CAMERAS=2 && listed 2"

  # ---- upgrades while an application records
  settings
  check "an application records from the camera for the upgrades" "start_recording busy"
  # Lists the camera in both bitnesses over and over until told to stop.
  # A run that printed no device list at all (Wine failed to start it on a loaded machine)
  # says nothing about the camera.
  listing() {
    local out
    out=$(wine "$1" --list --no-formats 2>&1)
    if has "Corvane虚拟摄像头" <<<"$out"; then echo "ok$2"
    elif has -e "No video input devices" -e "Video input devices:" <<<"$out"; then echo "miss$2"
    else echo "noanswer$2"; fi
  }
  ( while [ ! -e "$work/stop-listing" ]; do
      listing "$b32/tools/CorvaRecord.exe" 32
      listing "$b64/tools/CorvaRecord.exe" 64
    done >"$work/listing.log" ) &
  lister=$!
  before=$(digest)

  wine "$b64/tests/installer/setup_driver.exe" "$(winepath -w "$upgrade")" -- "click:Next >" \
       "notext:Corvane Corvane" "text:Destination Folder" "click:Next >" \
       "text:Media Foundation camera" "click:Next >" "text:Number of cameras" "click:Install" \
       "text:CorvaRecord.exe" "click:Cancel" \
       >"$work/cancel.log" 2>&1
  rc=$?
  cat "$work/cancel.log"
  check "the wizard names the product once in its branding" "! has \"notext:.*failed\" \"$work/cancel.log\""
  check "the interactive upgrade names the recording application and ends cancelled" "[ $rc -eq 1 ]"
  check "cancelled, every file is as it was" "[ \"\$(digest)\" = \"\$before\" ]"
  check "cancelled, the settings are kept" "key \"HKCU\\Software\\Corvane\\ZOZevazor\" 32"
  users
  check "cancelled, the control program still runs" "users | grep ZOZevazor.exe >/dev/null"
  check "cancelled, the application still records" "kill -0 $recording"
  check "cancelled, a 64-bit application records from the old installation" "records \"$b64/tools/CorvaRecord.exe\" rec64c"

  rc=$(run "$(winepath -w "$upgrade")" /S)
  check "a silent upgrade over the filter in use says a restart is needed (3010)" "[ $rc -eq 3010 ]"
  check "the filter that was free is new at once" "cmp -s \"$dir/CorvaCap64.AX\" \"$work/new64/filter/CorvaCap64.AX\""
  check "the filter in use is the old one until the restart" "cmp -s \"$dir/CorvaCap.AX\" \"$b32/filter/CorvaCap.AX\""
  check "the rename waits for the restart" \
        "wine reg query \"HKLM\\System\\CurrentControlSet\\Control\\Session Manager\" /v PendingFileRenameOperations | has CorvaCap.AX"
  check "the application still records" "kill -0 $recording"
  check "the control program closed for the upgrade runs again and serves the application" \
        "control_serves CorvaRecord.exe"
  restart
  check "after the restart both filters are the new ones" \
        "cmp -s \"$dir/CorvaCap.AX\" \"$work/new32/filter/CorvaCap.AX\" && cmp -s \"$dir/CorvaCap64.AX\" \"$work/new64/filter/CorvaCap64.AX\""
  check "after the restart no temporary file is left" "! ls \"$dir\" | has corva-new"
  check "after the restart a 32-bit application records from the new filter" "records \"$b32/tools/CorvaRecord.exe\" rec32r"
  touch "$work/stop-listing"
  wait $lister
  echo "listings during the upgrades: $(sort "$work/listing.log" | uniq -c | tr -s " \n" " ")"
  check "the camera was listed throughout, in both bitnesses" \
        "grep -q ok32 \"$work/listing.log\" && grep -q ok64 \"$work/listing.log\" && ! grep -q miss \"$work/listing.log\""

  # ---- uninstall while an application records
  settings
  check "an application records from the camera for the uninstall" "start_recording busy2"
  before=$(digest)
  rc=$(drive "$windir\\Uninstall.exe" "_?=$windir" -- "click:Uninstall" "text:CorvaRecord.exe" "click:Cancel")
  check "the interactive uninstall names the recording application, not itself, and ends cancelled" \
        "[ \"$rc\" = 1 ] && ! has \"Uninstall.exe (process\" \"$work/run.log\""
  check "cancelled, every file is as it was" "[ \"\$(digest)\" = \"\$before\" ]"
  check "cancelled, the settings are kept" "key \"HKCU\\Software\\Corvane\\ZOZevazor\" 32"
  check "cancelled, both bitnesses still list the camera" "lists \"$b32/tools/CorvaRecord.exe\" && lists \"$b64/tools/CorvaRecord.exe\""
  # Started in place (_?=) the uninstaller reports its outcome in its exit code.
  rc=$(run "$windir\\Uninstall.exe" /S "_?=$windir")
  check "a silent uninstall while in use says a restart is needed (3010)" "[ $rc -eq 3010 ]"
  check "no application lists the camera any more" "! lists \"$b32/tools/CorvaRecord.exe\" && ! lists \"$b64/tools/CorvaRecord.exe\""
  check "the user settings are gone" "no_settings"
  restart
  check "after the restart nothing of ours is left, settings included" "nothing_left"
  check "the restart commands ran" \
        "! wine reg query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /reg:64 2>/dev/null | has Corvane"

  # ---- uninstall while in use, then install again before the restart
  check "silent install into the cleaned prefix succeeds" "wine \"$setup\" /S"
  check "an application records from the camera for the uninstall and the install" "start_recording busy3"
  rc=$(run "$windir\\Uninstall.exe" /S "_?=$windir")
  check "uninstalled while in use: a restart is needed (3010)" "[ $rc -eq 3010 ]"
  rc=$(run "$(winepath -w "$setup")" /S)
  check "installed again before the restart: a restart is needed (3010)" "[ $rc -eq 3010 ]"
  check "what the uninstall left for the restart is cancelled" \
        "! wine reg query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /reg:64 2>/dev/null | has CorvaneCameraKeys"
  restart
  check "after the restart every file of the installation is there, none temporary" \
        "[ -f \"$dir/CorvaCap.AX\" ] && [ -f \"$dir/CorvaCap64.AX\" ] && [ -f \"$dir/ZOZevazor.exe\" ] && [ -f \"$dir/Uninstall.exe\" ] && [ -f \"$dir/bg.jpg\" ] && ! ls \"$dir\" | has corva-new"
  check "after the restart both filters find the installation" \
        "value \"HKLM\\Software\\Corvane\\Camera\" Install 32 | has \"Corvane Camera\" && value \"HKLM\\Software\\Corvane\\Camera\" Install 64 | has \"Corvane Camera\""
  check "after the restart the list of installed programs names an uninstaller that exists" \
        "value \"$uninst\" UninstallString 64 | has Uninstall.exe && [ -f \"$dir/Uninstall.exe\" ]"
  check "after the restart both bitnesses list the camera" \
        "lists \"$b32/tools/CorvaRecord.exe\" && lists \"$b64/tools/CorvaRecord.exe\""
  check "after the restart a 64-bit application records from it" "records \"$b64/tools/CorvaRecord.exe\" rec64u"
  check "after the restart a 32-bit application records from it, and the camera starts its control program" \
        "records \"$b32/tools/CorvaRecord.exe\" rec32u && users | grep ZOZevazor.exe >/dev/null"
  check "nothing of ours waits for another restart" \
        "! wine reg query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /reg:64 2>/dev/null | has Corvane && ! wine reg query \"HKLM\\System\\CurrentControlSet\\Control\\Session Manager\" /v PendingFileRenameOperations 2>/dev/null | has \"Corvane Camera\""

  # ---- idle again
  check "silent install over it succeeds" "wine \"$setup\" /S"
  settings
  check "silent uninstall succeeds" "wine \"$dir/Uninstall.exe\" /S && gone"
  check "nothing of ours is left, settings included" "nothing_left"
  check "a 32-bit application no longer lists it" "! lists \"$b32/tools/CorvaRecord.exe\""
  check "a 64-bit application no longer lists it" "! lists \"$b64/tools/CorvaRecord.exe\""
  echo "installer: $failures failure(s)"
  [ $failures -eq 0 ]
' installer-test "$b32" "$b64" "$setup" "$upgrade" "$work"
