#!/bin/sh
# The C code of the user guide compiles against the public headers, so the guide cannot name a
# call or a field that does not exist, or pass it the wrong types. A ```c block that starts with
# #include is a whole file; any other is the body of a function that has a context `ctx`.
# Usage: check_guide.sh <guide> <C compiler> <include dir>...
set -eu
guide=$1
cc=$2
shift 2
includes=""
for dir in "$@"; do includes="$includes -I$dir"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v dir="$work" '
  /^```c$/ { n++; inside = 1; file = sprintf("%s/block%02d.c", dir, n); next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$guide"
set -- "$work"/block*.c
[ -e "$1" ] || { echo "no C code in $guide"; exit 1; }
for block in "$@"; do
  if head -n 1 "$block" | grep -q '^#include'; then
    unit=$block
  else
    unit="$block.unit.c"
    { echo '#include <wmtk/wmtk.h>'; echo 'int guide_fragment(wmtk_ctx_t ctx);';
      echo 'int guide_fragment(wmtk_ctx_t ctx) {'; cat "$block"; echo 'return 0; }'; } >"$unit"
  fi
  # shellcheck disable=SC2086
  "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable \
    -Wno-unused-parameter -fsyntax-only $includes "$unit" \
    || { echo "$(basename "$block") of $guide does not compile:"; cat -n "$unit"; exit 1; }
done
echo "$# C blocks of $guide compile"
