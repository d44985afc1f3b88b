#!/bin/sh
# The examples say why they cannot go on: convert_recording names the recording and the reason it
# cannot read it (missing, a directory, empty, not a recording, cut short), with the status's name;
# stream_sets refuses a current directory that takes no file before it touches any device (it runs
# here without the emulator, so touching one would end otherwise). And convert_recording gives a
# recording's length in seconds whichever generation's clock it counts.
# Usage: check_messages.sh <convert_recording> <stream_sets> <sample recordings folder>
set -u
convert=$1
stream=$2
data=$3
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

for generation in 1 2; do
  "$convert" "$data/sample_v$generation.raw" out.h5 out.csv >"$work/out.txt" 2>&1
  if grep -q "sample_v$generation.raw: format [0-9]*, sensor [0-9]*, 128 Hz, 25.00 s$" "$work/out.txt"; then
    echo "sample_v$generation.raw: 25.00 s"
  else
    echo "sample_v$generation.raw: not 25.00 s long:"
    head -n 1 "$work/out.txt"
    failed=1
  fi
done

# A directory that is gone takes no file, whoever runs this.
mkdir gone && cd gone && rmdir "$work/gone"
expect "stream_sets in a removed directory" 2 "stream_sets: cannot create a file in the current directory" "$stream"
if grep -q "^streaming" "$work/out.txt"; then
  echo "stream_sets streamed in a directory that takes no file"
  failed=1
fi
exit $failed
