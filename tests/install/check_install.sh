#!/bin/sh
# Installs the built kit into a temporary prefix and builds two programs against the installed
# tree only: a C11 program through pkg-config and a C++ program through find_package(wmtk).
# Both must run. Usage: check_install.sh <build dir> <folder of this script>
set -eu
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
lib=$(find "$prefix" -name 'libwmtk.so.1' | head -n 1)
[ -n "$lib" ] || { echo "libwmtk.so.1 not installed"; exit 1; }
libdir=$(dirname "$lib")
[ -L "$libdir/libwmtk.so" ] || { echo "libwmtk.so link missing"; exit 1; }
readelf -d "$lib" | grep -q 'SONAME.*\[libwmtk\.so\.1\]' || { echo "SONAME is not libwmtk.so.1"; exit 1; }
# Nothing of the source tree's layout is installed.
[ ! -e "$prefix/include/wmtk/v2_common_misc.h" ] || { echo "internal firmware header installed"; exit 1; }

echo "== C11 consumer through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags=$(pkg-config --cflags wmtk)
libs=$(pkg-config --libs wmtk)
# shellcheck disable=SC2086
cc -std=c11 -pedantic -Wall -Wextra -Werror $cflags -o "$work/c_consumer" "$here/consumer.c" $libs
LD_LIBRARY_PATH="$libdir" "$work/c_consumer"

echo "== C++ consumer through find_package(wmtk)"
cmake -S "$here/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cpp.log" 2>&1 \
    || { cat "$work/cpp.log"; exit 1; }
cmake --build "$work/cpp" >>"$work/cpp.log" 2>&1 || { cat "$work/cpp.log"; exit 1; }
"$work/cpp/consumer"
