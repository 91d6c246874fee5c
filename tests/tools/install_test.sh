#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds two small hosts
# against it: one with find_package(Quarnel), one with pkg-config.
set -eu
cmake_command=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake_command" --install "$build_dir" --prefix "$work/prefix" > /dev/null
for path in include/quarnel/COrvQuarnel.h include/quarnel/types.h include/quarnel/quarnel_export.h bin/quarnel; do
  [ -e "$work/prefix/$path" ] || { echo "FAIL: $path not installed"; exit 1; }
done

mkdir -p "$work/host"
cat > "$work/host/host.cc" <<'SOURCE'
#include <COrvQuarnel.h>
#include <cstdio>
int main() {
  QUARNEL_ULONG nMax = 0;
  COrvQuarnel* pService = nullptr;
  if (!fnGetMaxBlockSize(&nMax) || nMax != 0x1FFFC8) return 1;
  if (!fnNewClass(&pService) || pService == nullptr) return 2;
  unsigned int nLost = 7;
  pService->GetLostDataCount(&nLost);
  if (nLost != 0 || !fnDelClass(&pService)) return 3;
  std::puts("host ok");
  return 0;
}
SOURCE
cat > "$work/host/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(host CXX)
find_package(Quarnel REQUIRED)
add_executable(host host.cc)
target_link_libraries(host PRIVATE Quarnel::orvquarnel)
PROJECT
"$cmake_command" -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
"$cmake_command" --build "$work/host/build" > /dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/host/build/host"

PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" c++ -std=c++17 -o "$work/host/pc_host" "$work/host/host.cc" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs quarnel)
LD_LIBRARY_PATH="$work/prefix/lib" "$work/host/pc_host"
echo "install: all passed"
