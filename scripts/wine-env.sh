#!/usr/bin/env bash
# Starts or stops the Wine environment of one build tree:
#   wine-env.sh start <build-dir>   Xvfb on a display of its choice, a persistent wineserver and a
#                                   64-bit prefix in <build-dir>/wineprefix; writes
#                                   <build-dir>/wine-env.sh to be sourced by later commands
#   wine-env.sh stop <build-dir>    stops exactly the processes that start launched
#   wine-env.sh status <build-dir>  succeeds when the environment is running
set -euo pipefail

usage() { echo "usage: $0 start|stop|status <build-dir>" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
envfile=$dir/wine-env.sh
pidfile=$dir/wine-env.pids
wineserver_bin=/usr/lib/wine/wineserver64
[ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver32

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

stop_env() {
  [ -f "$pidfile" ] || return 0
  # shellcheck disable=SC1090
  . "$pidfile"
  if [ -f "$envfile" ]; then
    ( . "$envfile"; "$wineserver_bin" -k >/dev/null 2>&1 || true )
  fi
  for pid in ${KEEPER_PID:-} ${WINESERVER_PID:-} ${XVFB_PID:-}; do
    if alive "$pid"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
      alive "$pid" && kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$pidfile"
}

# Starts Xvfb on a display that it chooses itself (-displayfd writes the number once the
# server is ready), so that environments started at the same moment never race for one.
start_xvfb() {
  local pid n="" fd_file=$dir/xvfb.display
  : >"$fd_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$fd_file" >"$dir/xvfb.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    alive "$pid" || return 1
    n=$(sed -n '1s/^\([0-9][0-9]*\)$/\1/p' "$fd_file")
    if [ -n "$n" ]; then
      echo "$n $pid"
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  return 1
}

start_env() {
  if [ -f "$pidfile" ]; then
    . "$pidfile"
    if alive "${XVFB_PID:-}" && alive "${WINESERVER_PID:-}"; then
      echo "wine-env: already running for $dir (display :$DISPLAY_NUM)"
      return 0
    fi
    stop_env
  fi

  local n xvfb_pid ws_pid started
  started=$(start_xvfb) || { echo "wine-env: Xvfb found no free display (see $dir/xvfb.log)" >&2; exit 1; }
  read -r n xvfb_pid <<<"$started"

  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$dir/asound.conf"
  cat >"$envfile" <<ENV
export WINEPREFIX="$dir/wineprefix"
export DISPLAY=":$n"
export WINEDEBUG="\${CORVA_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
export ALSA_CONFIG_PATH="$dir/asound.conf"
ENV
  echo "XVFB_PID=$xvfb_pid DISPLAY_NUM=$n" >"$pidfile"

  # shellcheck disable=SC1090
  . "$envfile"
  mkdir -p "$WINEPREFIX"
  # The server must be up before the prefix boots; its stdio must not be a pipe of ours.
  "$wineserver_bin" -p -f </dev/null >"$dir/wineserver.log" 2>&1 &
  ws_pid=$!
  echo "XVFB_PID=$xvfb_pid DISPLAY_NUM=$n WINESERVER_PID=$ws_pid" >"$pidfile"
  sleep 0.3
  local fresh=0
  [ -f "$WINEPREFIX/system.reg" ] || fresh=1
  [ $fresh = 1 ] && echo "wine-env: creating prefix $WINEPREFIX (about 10 s)"
  wine wineboot -i </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  if [ $fresh = 1 ]; then
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1
  fi
  # The desktop must start with stdio of its own and live as long as the environment.
  # The keeper is a target of the build trees (tools/desktop_keeper.c): the tree's own, or
  # the one of the tree that this directory lies in, or the one CORVA_DESKTOP_KEEPER names.
  local keeper="" keeper_pid="" k
  for k in "${CORVA_DESKTOP_KEEPER:-}" "$dir/desktop-keeper.exe" "$dir/../desktop-keeper.exe"; do
    if [ -n "$k" ] && [ -f "$k" ]; then keeper=$k; break; fi
  done
  if [ -n "$keeper" ]; then
    wine "$keeper" </dev/null >/dev/null 2>&1 &
    keeper_pid=$!
    echo "XVFB_PID=$xvfb_pid DISPLAY_NUM=$n WINESERVER_PID=$ws_pid KEEPER_PID=$keeper_pid" >"$pidfile"
  fi
  echo "wine-env: ready on display :$n, prefix $WINEPREFIX"
}

status_env() {
  [ -f "$pidfile" ] || return 1
  . "$pidfile"
  alive "${XVFB_PID:-}" && alive "${WINESERVER_PID:-}"
}

case "$action" in
  start) start_env ;;
  status) status_env ;;
  stop) stop_env ;;
  *) usage ;;
esac
