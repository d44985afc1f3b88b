#!/bin/sh
# Installs the built kit into a temporary prefix and builds programs against the installed tree
# only: a C11 program through pkg-config, and C++, C and mixed projects through find_package(wmtk).
# All must run. Usage: check_install.sh <build dir> <folder of this script>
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

# find_package(wmtk) from projects of each language set: C++ alone, C alone, both. Each program
# must build against the installed tree only and run.
consume() {
    name=$1
    src=$2
    shift 2
    echo "== $name consumer through find_package(wmtk)"
    cmake -S "$src" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" \
        >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
    cmake --build "$work/$name" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
    LD_LIBRARY_PATH="$libdir" "$work/$name/consumer"
}
consume cxx "$here/cpp"
consume c "$here/c"
consume mixed "$here/mixed"

# The HDF5 folder recorded in the package is gone (the kit was built elsewhere): it is searched for.
config=$(find "$prefix" -name wmtkConfig.cmake | head -n 1)
sed -i 's|^set(_wmtk_hdf5_include_dirs ".*")$|set(_wmtk_hdf5_include_dirs "/nonexistent/hdf5")|' "$config"
grep -q '"/nonexistent/hdf5"' "$config" || { echo "recorded HDF5 folder not found in $config"; exit 1; }
consume cxx_searched "$here/cpp"
