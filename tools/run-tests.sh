#!/usr/bin/env bash
# Builds Quarnel and runs every test: the Linux suite, the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests
# with ThreadSanitizer, the fuzz targets built with clang (which also shows
# that the tree builds with clang), and the Windows DLL's suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh windows fuzz browser
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== Layers"
python3 tools/check-layers.py

echo "== Linux"
build build/linux
ctest --test-dir build/linux --output-on-failure -j "$jobs"

echo "== Clang, lock annotations checked"
CC=clang CXX=clang++ build build/clang -DQUARNEL_THREAD_SAFETY=ON -DQUARNEL_BUILD_BENCH=OFF

echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer"
build build/asan -DQUARNEL_SANITIZE=address,undefined -DQUARNEL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== Fuzz targets: clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer"
build build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUARNEL_SANITIZE=address,undefined -DQUARNEL_FUZZ=ON -DQUARNEL_BUILD_BENCH=OFF
# Verbose, so that each target's figures (inputs run, per second) show.
ctest --test-dir build/fuzz -L fuzz -V -j 3

echo "== Linux, ThreadSanitizer"
build build/tsan -DQUARNEL_SANITIZE=thread -DQUARNEL_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs"

echo "== Windows DLL (mingw-w64, 32-bit) under Wine"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null
cmake --build build/win -j "$jobs"
# As root every test program gets a private mount namespace with tmpfs
# drives of exact sizes; otherwise the drives are shared folders, the tests
# that need exact sizes skip, and the programs run one at a time.
wine_jobs=1
[ "$(id -u)" -eq 0 ] && wine_jobs=8
ctest --test-dir build/win --output-on-failure -j "$wine_jobs"
