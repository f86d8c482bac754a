#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: prints nothing
# when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev libtsan2
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  pkg-config
  zlib1g-dev
  liblzma-dev
  libcurl4-openssl-dev
  libffi-dev
  libpng-dev
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
  libpixman-1-dev
  libjpeg62-turbo-dev
  libvorbis-dev
  libgif-dev libtiff-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good
  liblua5.4-dev
  libasound2-dev
  libfluidsynth-dev timgm6mb-soundfont
  libgtk-3-dev libxrandr-dev libayatana-appindicator3-dev
  xvfb libxtst-dev libxcomposite-dev libxdamage-dev libxext-dev dbus
  librsvg2-bin gstreamer1.0-alsa gstreamer1.0-libav desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
