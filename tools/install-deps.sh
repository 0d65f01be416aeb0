#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent:
# does nothing when everything is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev juce-modules-source
  libeigen3-dev nlohmann-json3-dev
  googletest libgtest-dev libbenchmark-dev
  libfontconfig1-dev libfreetype-dev fonts-open-sans libpng-dev libjpeg-dev
  libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# libcurl4-openssl-dev first in the list so it satisfies JUCE's libcurl-dev need.
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
