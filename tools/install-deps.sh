#!/usr/bin/env bash
# Installs what building and testing Quarnel needs on Debian (as root, or
# through sudo). Pass "windows" to add the mingw-w64 cross compiler and Wine,
# "fuzz" to add clang with its sanitizer and libFuzzer runtimes, "browser" to
# add chromium and the web view test's npm packages (from the committed lock
# file).
set -euo pipefail

want=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev libxxhash-dev
      nlohmann-json3-dev python3
      # quarnel export, and the ffmpeg and ffprobe that its tests check clips with
      libavformat-dev libavcodec-dev libavutil-dev ffmpeg
      # quarnel serve
      libcpp-httplib-dev
      # the timeline test renders its SVG with a real renderer
      librsvg2-bin)
for extra in "$@"; do
  case "$extra" in
    windows) want+=(g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32 clang llvm) ;;
    browser)
      want+=(chromium curl)
      # A Node.js from elsewhere brings its own npm.
      command -v node >/dev/null 2>&1 || want+=(nodejs)
      command -v npm >/dev/null 2>&1 || want+=(npm)
      browser=1 ;;
    fuzz) want+=(clang libclang-rt-dev) ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386\|^wine32$'; then
    $sudo dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi

# puppeteer-core as the lock file names it; it drives the chromium above
# and downloads no browser of its own.
if [ -n "${browser:-}" ]; then
  node_dir=$(dirname "$0")/../tests/serve
  if [ ! -f "$node_dir/node_modules/.package-lock.json" ] ||
     [ "$node_dir/package-lock.json" -nt "$node_dir/node_modules/.package-lock.json" ]; then
    (cd "$node_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
fi
