#!/bin/sh
# Compares the functions the shipped library exports with the committed list: an export added or
# lost by accident fails. Usage: check_exports.sh <libwmtk.so> <exported_symbols.txt>
set -eu
lib=$1
list=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | LC_ALL=C sort -u)
if ! printf '%s\n' "$actual" | diff -u "$list" - ; then
    echo "The exports of $lib differ from $list:"
    echo "  lines with + are exported but not listed, lines with - are listed but not exported."
    echo "  Add a new WMTK_API function to the list (one name per line, LC_ALL=C sort)."
    exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports match $list"
