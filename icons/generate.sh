#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates the application icons from icon.svg. Needs rsvg-convert (librsvg2-bin).
set -eu
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install -y librsvg2-bin" >&2; exit 1; }
render() {
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --output "$2" icon.svg
}
render 32 32x32.png
render 64 64x64.png
render 128 128x128.png
render 256 128x128@2x.png
render 256 256x256.png
render 512 512x512.png
