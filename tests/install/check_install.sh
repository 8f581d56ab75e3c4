#!/usr/bin/env bash
# Checks the install rules: installs a build into a fresh temporary prefix, checks that the
# installed library holds no test machinery and imports no getenv, then builds and runs a small
# C consumer against it twice, once through pkg-config and once through find_package(ZanQuill). Usage: tests/install/check_install.sh [build dir] (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/zanquill.h lib/libzanquill.so.2.3.0 lib/pkgconfig/zanquill.pc \
    lib/cmake/ZanQuill/ZanQuillConfig.cmake lib/cmake/ZanQuill/ZanQuillConfigVersion.cmake; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ "$(readlink "$prefix/lib/libzanquill.so.2")" = libzanquill.so.2.3.0 ] || { echo "bad soname link"; exit 1; }
[ "$(readlink "$prefix/lib/libzanquill.so")" = libzanquill.so.2 ] || { echo "bad dev link"; exit 1; }

# The installed library carries no test machinery (fault-injection seam, power-loss model) and
# reads no environment variable.
lib="$prefix/lib/libzanquill.so.2.3.0"
if nm -D --undefined-only "$lib" | grep -qE '\b(secure_)?getenv\b'; then
  echo "installed library imports getenv"; exit 1
fi
if nm -C "$lib" | grep -qE 'power_loss|PowerLoss|fault_detail|FaultInjection|FaultPoint' ||
    strings "$lib" | grep -q 'ZQ_POWER_LOSS'; then
  echo "installed library carries test machinery"; exit 1
fi

# pkg-config
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion zanquill)" = 2.3.0 ] || { echo "bad pkg-config version"; exit 1; }
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer_pc" "$root/tests/install/consumer.c" \
  $(pkg-config --cflags --libs zanquill)
LD_LIBRARY_PATH="$prefix/lib" "$work/consumer_pc"

# find_package(ZanQuill)
cmake -S "$root/tests/install" -B "$work/consumer_build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
ninja -C "$work/consumer_build" >/dev/null
"$work/consumer_build/consumer"   # the imported target carries the library's path (RUNPATH)

echo "install check passed"
