#!/bin/sh
# The examples say why they cannot go on: convert_recording names the recording and the reason it
# cannot read it (missing, a directory, empty, not a recording, cut short), with the status's name;
# stream_sets refuses a current directory that takes no file before it touches any device (it runs
# here without the emulator, so touching one would end otherwise). And convert_recording gives a
# recording's length in seconds whichever generation's clock it counts.
# The kit's own log goes to a file of the run: a passing run prints none of it on stderr, and a
# failure prints its last lines, which hold the kit's reason (with the emulator given, stream_sets
# is run too, passing and finding no access point).
# Usage: check_messages.sh <convert_recording> <stream_sets> <sample recordings folder> [<emulator>]
set -u
convert=$1
stream=$2
data=$3
emulator=${4:-}
work=$(mktemp -d)
trap 'cd / && rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0

# expect <what> <exit status> <text on stderr> <command...>
expect() {
  what=$1 status=$2 text=$3
  shift 3
  "$@" >"$work/out.txt" 2>"$work/err.txt"
  got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/err.txt"; then
    echo "$what: exit status $got (expected $status), stderr lacks \"$text\":"
    cat "$work/out.txt" "$work/err.txt"
    failed=1
  else
    echo "$what: $(grep -F -- "$text" "$work/err.txt" | head -n 1)"
  fi
}

mkdir folder.raw
: >empty.raw
echo "time,x,y,z" >text.raw
printf 'WMTK0007 and no more' >short.raw
expect "missing file" 1 "'$work/missing.raw': No such file or directory" \
  "$convert" "$work/missing.raw" out.h5 out.csv
expect "directory" 1 "'folder.raw': Is a directory" "$convert" folder.raw out.h5 out.csv
expect "empty file" 1 "'empty.raw' is empty" "$convert" empty.raw out.h5 out.csv
expect "text file" 1 "'text.raw' is not a recording the kit reads: it starts with \"time,x,y\"" \
  "$convert" text.raw out.h5 out.csv
expect "cut short" 1 "'short.raw' starts as a recording (\"WMTK0007\") but its header cannot be read" \
  "$convert" short.raw out.h5 out.csv
expect "status name" 1 "reading the recording's format failed: 20 WMTK_FILE_ERROR" "$convert" empty.raw out.h5 out.csv

# expect_quiet <what> <command...>: passes, and says nothing on stderr
expect_quiet() {
  what=$1
  shift
  "$@" >"$work/out.txt" 2>"$work/err.txt"
  got=$?
  if [ "$got" -ne 0 ] || [ -s "$work/err.txt" ]; then
    echo "$what: exit status $got (expected 0), $(wc -l <"$work/err.txt") lines on stderr (expected none):"
    head -n 20 "$work/err.txt"
    failed=1
  else
    echo "$what: passed, nothing on stderr"
  fi
}

for generation in 1 2; do
  expect_quiet "sample_v$generation.raw" "$convert" "$data/sample_v$generation.raw" out.h5 out.csv
  if grep -q "sample_v$generation.raw: format [0-9]*, sensor [0-9]*, 128 Hz, 25.00 s$" "$work/out.txt"; then
    echo "sample_v$generation.raw: 25.00 s"
  else
    echo "sample_v$generation.raw: not 25.00 s long:"
    head -n 1 "$work/out.txt"
    failed=1
  fi
done
expect "output in a missing folder" 1 "ERR: Unable to create HDF5 file 'missing/out.h5'" \
  "$convert" "$data/sample_v1.raw" missing/out.h5 out.csv

if [ -n "$emulator" ]; then
  expect_quiet "stream_sets on the default system" env LD_PRELOAD="$emulator" "$stream" 10
  expect "stream_sets without access points" 1 "ERR: Did not find any attached access points" \
    env LD_PRELOAD="$emulator" WMTK_EMULATOR_DEVICES="" "$stream"
fi

# A directory that is gone takes no file, whoever runs this.
mkdir gone && cd gone && rmdir "$work/gone"
expect "stream_sets in a removed directory" 2 "stream_sets: cannot create a file in the current directory" "$stream"
if grep -q "^streaming" "$work/out.txt"; then
  echo "stream_sets streamed in a directory that takes no file"
  failed=1
fi
exit $failed
