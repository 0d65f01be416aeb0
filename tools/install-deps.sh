#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent:
# does nothing when everything is already installed.
set -euo pipefail
usage="usage: tools/install-deps.sh   (installs the build and test dependencies with apt-get; no arguments)"
case "$#:${1-}" in
  0:) ;;
  1:-h | 1:--help) echo "$usage"; exit 0 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config ccache git patch
  libcurl4-openssl-dev juce-modules-source
  libeigen3-dev nlohmann-json3-dev
  googletest libgtest-dev libbenchmark-dev
  libfontconfig1-dev libfreetype-dev fonts-open-sans libpng-dev libjpeg-dev
  libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev
  # The test host holds a pointer button through the X server's test extension.
  libxtst-dev
  xvfb xauth locales
  # gsettings: JUCE asks it for the desktop's theme and scale; a test checks
  # that doing so never stalls the audio thread.
  libglib2.0-bin
)

# The tests read and write numbers under a decimal-comma locale, as hosts
# that call setlocale(LC_ALL, "") run the plug-in.
test_locale="de_DE.UTF-8"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
has_test_locale() { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }
[ ${#missing[@]} -eq 0 ] && has_test_locale && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
  # libcurl4-openssl-dev first in the list so it satisfies JUCE's libcurl-dev need.
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Listed in /etc/locale.gen so that locale-gen (also run by upgrades of the
# locales package) keeps generating it.
if ! has_test_locale; then
  if ! grep -qx "${test_locale} UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "${test_locale} UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi
