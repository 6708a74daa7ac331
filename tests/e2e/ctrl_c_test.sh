#!/usr/bin/env bash
# ctrl_c_test.sh <CorvaRecord.exe> <e2e_record_tests.exe> <assets dir>
# Presses Ctrl+C in a recording as a user in a terminal does (Wine turns SIGINT into the
# console's Ctrl+C), then has the platform's AVIFile reader check the file.
set -euo pipefail
recorder=$1 tests=$2 assets=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/record.log
avi_unix=$work/stopped.avi
# A session of its own: the key reaches every process that wine runs the program in.
setsid wine "$recorder" --source-file "$(winepath -w "$assets/sample.mp4")" --seconds 60 \
     --out "$(winepath -w "$avi_unix")" >"$log" 2>&1 &
pid=$!
# Once a few frames are in (the progress line counts them), the key goes.
for _ in $(seq 1200); do
  if tr '\r' '\n' <"$log" | grep -Eq ' ([5-9]|[1-9][0-9]+) frames'; then break; fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
kill -INT -- -$pid
rc=0
wait $pid || rc=$?
tr '\r' '\n' <"$log" | grep -v '^Recording' || true
[ $rc = 0 ] || { echo "FAIL - CorvaRecord answered $rc to Ctrl+C"; exit 1; }
out=$(CORVA_STOPPED_AVI="$(winepath -w "$avi_unix")" CORVA_STOPPED_LOG="$(winepath -w "$log")" \
      wine "$tests" --gtest_filter=Recorder.ARecordingStoppedByCtrlCReadsBack 2>&1) || {
  echo "$out"; echo "FAIL - the file does not read back"; exit 1; }
echo "$out"
grep -q '\[  PASSED  \] 1 test' <<<"$out" && ! grep -q SKIPPED <<<"$out" ||
  { echo "FAIL - the check did not run"; exit 1; }
