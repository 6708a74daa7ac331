#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Run as root; packages already present are skipped.
set -euo pipefail

packages=(
  # cross compilers of the posix thread model (GoogleTest needs std::thread)
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
  cmake ninja-build googletest clang-format-14
  # native tooling for the platform-free parts
  g++ clang libclang-rt-14-dev libbenchmark-dev libyuv-dev
  # the runtime: Wine of both architectures under a virtual X server
  wine wine32:i386 wine64 xvfb xauth
  # xwininfo, with which the demo finds the control program's window for its screenshot
  x11-utils
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-base:amd64
  gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-good:amd64
  gstreamer1.0-libav:i386 gstreamer1.0-libav:amd64
  libgl1:i386 libgl1:amd64 libgl1-mesa-dri:i386 libgl1-mesa-dri:amd64
  libglx-mesa0:i386 libglx-mesa0:amd64
  fonts-wqy-zenhei fonts-dejavu-core
  # assets, installer
  ffmpeg nsis
)

missing=()
for p in "${packages[@]}"; do
  name=${p%%:*}
  arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  q=$name; [ -n "$arch" ] && q="$name:$arch"
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root to install them" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
