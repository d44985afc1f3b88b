#!/usr/bin/env bash
# Compiler launcher of the fuzz tree: runs the rest of its arguments (the next launcher, if any,
# and the compiler's command) with every path into the checkout written relative to the build
# tree, where the compiler runs. The sanitizers keep the source file names they are given in the
# program (global variables' descriptions, the undefined-behaviour checks' locations), so with
# absolute names a checkout in another folder gave programs of other sizes, their tables at other
# addresses, and the fuzzer, which learns from the addresses the targets compare, explored
# differently from the same seed. With relative names a commit builds the same fuzz programs
# wherever it is checked out.
# Usage: relative_paths.sh <checkout> <checkout relative to the build tree> <command...>
set -euo pipefail
checkout=$1
relative=$2
shift 2
arguments=()
for argument in "$@"; do
  argument=${argument//"$checkout/"/"$relative/"}
  [ "$argument" = "$checkout" ] && argument=$relative
  # An option glued to the checkout itself (-I<checkout>).
  [[ "$argument" == -?"$checkout" ]] && argument=${argument:0:2}$relative
  arguments+=("$argument")
done
exec "${arguments[@]}"
