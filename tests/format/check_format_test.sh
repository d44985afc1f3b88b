#!/bin/sh
# The layout check itself: in a scratch tree with the repository's .clang-format, a file laid out
# otherwise is listed and fails the check, one laid out as it says is not; once the file is laid
# out the check passes. Exits with 77 (skipped) where clang-format is not installed.
# Usage: check_format_test.sh <source dir>
set -eu
source_dir=$1
command -v "${CLANG_FORMAT:-clang-format}" >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/.clang-format" "$work/"
mkdir "$work/src"
printf 'int twice(int x) { return 2 * x; }\n' >"$work/src/good.cpp"
printf 'int  half( int x ) {return x/2;}\n' >"$work/src/drifted.h"
# A message past the column limit stays one literal: the layout does not cut string literals.
message=$(printf 'word%.0s ' $(seq 1 40))
printf 'const char* m = "%s";\n' "$message" >"$work/src/long.cpp"
"${CLANG_FORMAT:-clang-format}" -i "$work/src/long.cpp"
grep -q "\"$message\"" "$work/src/long.cpp" || { echo "the layout cut a literal"; cat "$work/src/long.cpp"; exit 1; }

if sh "$source_dir/scripts/check_format.sh" "$work" >"$work/out" 2>&1; then
  echo "a drifted file passed the check"; cat "$work/out"; exit 1
fi
grep -qx '  src/drifted.h' "$work/out" || { echo "the drifted file is not listed"; cat "$work/out"; exit 1; }
if grep -q 'good.cpp\|long.cpp' "$work/out"; then echo "a file laid out as it should be is listed"; cat "$work/out"; exit 1; fi

"${CLANG_FORMAT:-clang-format}" -i "$work/src/drifted.h"
sh "$source_dir/scripts/check_format.sh" "$work" >"$work/out" 2>&1 || { echo "the laid-out tree fails"; cat "$work/out"; exit 1; }
