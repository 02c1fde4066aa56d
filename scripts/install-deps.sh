#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config procps
  protobuf-compiler libprotobuf-dev libprotoc-dev
  libzmq3-dev cppzmq-dev
  libboost-dev libboost-thread-dev libboost-system-dev
  libpoco-dev
  googletest libgtest-dev libgmock-dev
  zlib1g-dev libpng-dev libjpeg-dev libssl-dev
  juce-modules-source libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxext-dev libasound2-dev
  libavahi-compat-libdnssd1 libavahi-compat-libdnssd-dev
  avahi-daemon avahi-utils dbus libnss-mdns iproute2
  xvfb xauth xdotool scrot unzip
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
