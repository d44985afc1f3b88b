#!/bin/sh
# Checks that every C and C++ source is laid out as .clang-format says: lists the files whose
# layout differs and exits with 1. Where clang-format is not installed it says so and exits with 0.
#
# Usage: scripts/check_format.sh [directory]
# The directory (default: the checkout this script lies in) holds the .clang-format; its files are
# those git tracks there, or, outside a git checkout, every .c, .cpp and .h below it apart from
# build trees. CLANG_FORMAT names another clang-format program.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check_format: $clang_format is not installed; the layout of the sources is not checked"
  exit 0
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git rev-parse --show-toplevel >/dev/null 2>&1 && [ "$(git rev-parse --show-prefix)" = "" ]; then
  git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' >"$list"
else
  find . -type d \( -name 'build*' -o -name '.git' \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' |
    sort >"$list"
fi

# One clang-format run over every file: it reports each place that differs, file first.
report=$(mktemp)
trap 'rm -f "$list" "$report"' EXIT
tr '\n' '\0' <"$list" | xargs -0 -r "$clang_format" --style=file --dry-run 2>"$report" || {
  cat "$report" >&2
  exit 1
}
drifted=$(grep -- '-Wclang-format-violations' "$report" | sed 's/:[0-9]*:[0-9]*: .*//' | sort -u)
if [ -n "$drifted" ]; then
  echo "check_format: these files differ from the layout of .clang-format (clang-format -i <file> lays them out):"
  echo "$drifted" | sed 's/^/  /'
  exit 1
fi
echo "check_format: $(wc -l <"$list") files laid out as .clang-format says"
