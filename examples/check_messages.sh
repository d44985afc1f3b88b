#!/bin/sh
# The examples say why they cannot go on: convert_recording names the recording and the reason it
# cannot read it (missing, a directory, empty, not a recording, a format it does not convert, cut
# short in its header or after it, damaged at a structure, which the kit's log names too, a
# damaged configuration block), with the status's name; stream_sets refuses a current directory
# that takes no file before it touches any device (it runs here without the emulator, so touching
# one would end otherwise). And convert_recording gives a recording's format by its name and its
# length in seconds whichever generation's clock it counts, and its log names the bytes a cut end
# leaves once for each call that reads the recording. It ends with the kit's damage lines and gap
# lines (samples missing where the time has a gap) counted apart, each line printed once: none on
# the sample recordings, a gap line where a block or sector was cut out of one (two where two were,
# their samples summed), a damage line where its end was cut off or its last structure damaged
# (counted once though its own information read words it otherwise), and a second file header
# named as such where a recording is joined to itself.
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
{ printf 'WMTK0004'; head -c 6136 /dev/zero; } >old.raw
head -c 3000 "$data/sample_v2.raw" >header_only.raw
head -c 6656 "$data/sample_v1.raw" >one_data_block.raw
# The tag of the configuration block (block 11) damaged.
cp "$data/sample_v1.raw" damaged_conf.raw && chmod u+w damaged_conf.raw
printf '\377\377\377\377' | dd of=damaged_conf.raw bs=1 seek=5632 conv=notrunc 2>/dev/null
# Whole, but its first configuration structure (byte 78, before the calibration) says it is 65535
# bytes long.
cp "$data/sample_v2.raw" damaged_v2.raw && chmod u+w damaged_v2.raw
printf '\377\377\377\377' | dd of=damaged_v2.raw bs=1 seek=78 conv=notrunc 2>/dev/null
expect "missing file" 1 "'$work/missing.raw': No such file or directory" \
  "$convert" "$work/missing.raw" out.h5 out.csv
expect "directory" 1 "'folder.raw': Is a directory" "$convert" folder.raw out.h5 out.csv
expect "empty file" 1 "'empty.raw' is empty" "$convert" empty.raw out.h5 out.csv
expect "text file" 1 "'text.raw' is not a recording the kit reads: it starts with \"time,x,y\"" \
  "$convert" text.raw out.h5 out.csv
expect "cut short" 1 "'short.raw' starts as a recording (\"WMTK0007\") but its header cannot be read" \
  "$convert" short.raw out.h5 out.csv
expect "older format" 1 "'old.raw' is a \"WMTK0004\" recording, a format the kit does not convert; it converts \"WMTK0005\" to \"WMTK0007\" or \"WMTK2001\"" \
  "$convert" old.raw out.h5 out.csv
expect "older format's status" 1 "reading the recording's information failed: 37 WMTK_UNSUPPORTED_DATA_FILE_VERSION" \
  "$convert" old.raw out.h5 out.csv
expect "no whole sample" 1 "'header_only.raw' is a \"WMTK2001\" recording whose header was read, but no whole sample follows it in its 3000 bytes: it is cut short" \
  "$convert" header_only.raw out.h5 out.csv
expect "one DATA block" 1 "'one_data_block.raw' is a \"WMTK0007\" recording whose header was read, but it holds 1 DATA block after its 12 leading blocks in its 6656 bytes: the kit converts a first-generation recording of at least two DATA blocks" \
  "$convert" one_data_block.raw out.h5 out.csv
expect "damaged configuration block" 1 "'damaged_conf.raw' is a \"WMTK0007\" recording whose header was read, but its configuration block (CONF, at byte 5632) cannot be read" \
  "$convert" damaged_conf.raw out.h5 out.csv
expect "damaged configuration block's status" 1 "reading the recording's information failed: 20 WMTK_FILE_ERROR" \
  "$convert" damaged_conf.raw out.h5 out.csv
expect "damaged structure" 1 "'damaged_v2.raw' is a \"WMTK2001\" recording damaged at byte 78: the structure there says it is 65535 bytes long" \
  "$convert" damaged_v2.raw out.h5 out.csv
expect "damaged structure in the kit's log" 1 "Recording '$work/damaged_v2.raw' is damaged at byte 78" \
  "$convert" damaged_v2.raw out.h5 out.csv
expect "status name" 1 "reading the recording's format failed: 20 WMTK_FILE_ERROR" "$convert" empty.raw out.h5 out.csv

# counts <what> <damage count line> <gap count line>: the run's output ends with both counts.
counts() {
  if [ "$(tail -n 2 "$work/out.txt")" = "$(printf '%s\n%s' "$2" "$3")" ]; then
    echo "$1: $2, $3"
  else
    echo "$1: does not end with \"$2\" and \"$3\":"
    cat "$work/out.txt"
    failed=1
  fi
}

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

for generation in 1:WMTK0007 2:WMTK2001; do
  format=${generation#*:} generation=${generation%%:*}
  expect_quiet "sample_v$generation.raw" "$convert" "$data/sample_v$generation.raw" out.h5 out.csv
  counts "sample_v$generation.raw" "0 damage lines from the kit" "0 gap lines from the kit"
  if grep -q "sample_v$generation.raw: format $format, sensor [0-9]*, 128 Hz, 25.00 s$" "$work/out.txt"; then
    echo "sample_v$generation.raw: $format, 25.00 s"
  else
    echo "sample_v$generation.raw: not a $format recording of 25.00 s:"
    head -n 1 "$work/out.txt"
    failed=1
  fi
done
expect "output in a missing folder" 1 "ERR: Unable to create HDF5 file 'missing/out.h5'" \
  "$convert" "$data/sample_v1.raw" missing/out.h5 out.csv

if [ -n "$emulator" ]; then
  expect_quiet "stream_sets on the default system" env LD_PRELOAD="$emulator" "$stream" 10
  # The default system holds one sensor.
  if grep -qx "streaming 1 sensor for 10 s" "$work/out.txt"; then
    echo "stream_sets on the default system: streaming 1 sensor"
  else
    echo "stream_sets on the default system does not say \"streaming 1 sensor for 10 s\":"
    head -n 3 "$work/out.txt"
    failed=1
  fi
  expect "stream_sets without access points" 1 "ERR: Did not find any attached access points" \
    env LD_PRELOAD="$emulator" WMTK_EMULATOR_DEVICES="" "$stream"
fi

# A recording cut inside its last block (first generation) or structure (second generation): the
# bytes past the last whole one are named three times in the kit's log, by the information read and
# by each of the two conversions, once in what convert_recording prints, which ends with the count
# of the kit's damage lines and of its gap lines (none), and nothing reaches stderr.
size=$(wc -c <"$data/sample_v1.raw")
head -c $((size - 400)) "$data/sample_v1.raw" >cut_v1.raw
head -c 90011 "$data/sample_v2.raw" >cut_v2.raw
for cut in "cut_v1.raw:ends in a cut block at byte 74240: 4 of the 8 samples it names are whole and kept" \
  "cut_v2.raw:ends in 174 bytes past its last whole structure; they are ignored"; do
  file=${cut%%:*} text=${cut#*:}
  expect_quiet "$file" "$convert" "$file" out.h5 out.csv
  got=$(grep -cF -- "'$work/$file' $text" "$work/convert_recording.log")
  if [ "$got" -eq 3 ]; then
    echo "$file: the cut end named 3 times"
  else
    echo "$file: the cut end named $got times (expected 3):"
    cat "$work/convert_recording.log"
    failed=1
  fi
  printed=$(grep -cxF -- "kit warning: Recording '$work/$file' $text" "$work/out.txt")
  if [ "$printed" -eq 1 ]; then
    echo "$file: the cut end printed once"
  else
    echo "$file: the cut end printed $printed times (expected once):"
    cat "$work/out.txt"
    failed=1
  fi
  counts "$file" "1 damage line from the kit" "0 gap lines from the kit"
done

# Damage at an end and recordings joined on: each conversion says each once, and what the
# conversions say is what convert_recording prints and counts (its own information read words the
# damaged last block its own way), each line naming the recording; a second file header is named as
# such, not as bytes that hold no structure. The last compressed structure of the second-generation
# sample (byte 97005) damaged in its coded data; each sample written twice, one file after the
# other.
cp "$data/sample_v2.raw" last_block_v2.raw && chmod u+w last_block_v2.raw
printf '\377\377\377\377\377\377' | dd of=last_block_v2.raw bs=1 seek=97048 conv=notrunc 2>/dev/null
cat "$data/sample_v2.raw" "$data/sample_v2.raw" >joined_v2.raw
cat "$data/sample_v1.raw" "$data/sample_v1.raw" >joined_v1.raw
for said in "last_block_v2.raw:1:compressed block at byte 97005 is damaged: its 5 decoded samples (3195 to 3199) are left out" \
  "joined_v2.raw:2:the sector at byte 97280 holds the file header (\"WMTK2001\") of another recording of this sensor with the same settings, joined on" \
  "joined_v1.raw:2:the block at byte 74752 holds the header (WMTK0007) of another recording of this sensor with the same settings, joined on"; do
  file=${said%%:*} said=${said#*:}
  damage=${said%%:*} text=${said#*:}
  expect_quiet "$file" "$convert" "$file" out.h5 out.csv
  printed=$(grep -cF -- "kit warning: Recording '$work/$file': $text" "$work/out.txt")
  unnamed=$(grep "^kit " "$work/out.txt" | grep -cvF -- "Recording '$work/$file'")
  if [ "$printed" -eq 1 ] && [ "$unnamed" -eq 0 ] && ! grep -q "hold no structure" "$work/out.txt"; then
    echo "$file: said once, every line naming the recording"
  else
    echo "$file: \"$text\" printed $printed times (expected once), or $unnamed lines not naming the recording, or bytes said to hold no structure:"
    cat "$work/out.txt"
    failed=1
  fi
  plural=s; [ "$damage" -eq 1 ] && plural=
  counts "$file" "$damage damage line$plural from the kit" "0 gap lines from the kit"
done

# DATA blocks (512 bytes) cut out of the first-generation sample, from byte 51200 and also from
# byte 30720, and 512-byte sectors from byte 30720 and also from byte 61440 out of the
# second-generation one (each list of bytes cut from the last on): the samples they held are
# missing where the time has a gap, which the kit says at information level (a recorder that paused
# leaves the same gap), not as damage. convert_recording prints each gap line once, counts them
# apart from the damage lines with the sum of the samples they name, and its own checks still pass.
# The kit's wording is matched by its stable parts: the recording named, a count, "missing".
n=0
for gap in "1:51200:24:3176 rows" "1:51200 30720:48:3152 rows" "2:30720:18:3201 rows" "2:61440 30720:36:3201 rows"; do
  generation=${gap%%:*} gap=${gap#*:}
  cuts=${gap%%:*} gap=${gap#*:}
  missing=${gap%%:*} rows=${gap#*:}
  n=$((n + 1))
  file=gap${n}_v$generation.raw
  cp "$data/sample_v$generation.raw" "$file" && chmod u+w "$file"
  lines=0
  for at in $cuts; do
    { head -c "$at" "$file"; tail -c +$((at + 513)) "$file"; } >cut.tmp && mv cut.tmp "$file"
    lines=$((lines + 1))
  done
  expect_quiet "$file" "$convert" "$file" out.h5 out.csv
  printed=$(grep -c -- "^kit gap: Recording '$work/$file': [0-9]* samples .*missing " "$work/out.txt")
  if [ "$printed" -eq "$lines" ] && grep -q ": $rows over " "$work/out.txt" && grep -qx "all checks passed" "$work/out.txt"; then
    echo "$file: $lines gap line(s) printed once each, $rows, all checks passed"
  else
    echo "$file: $printed gap lines printed (expected $lines), or not $rows, or the checks failed:"
    cat "$work/out.txt"
    failed=1
  fi
  plural=s; [ "$lines" -eq 1 ] && plural=
  counts "$file" "0 damage lines from the kit" "$lines gap line$plural from the kit: $missing samples missing"
done

# A recording too short for the checks (its first 6400 bytes: 0.07 s): the failed checks are
# named, and the kit's log tail follows them once.
head -c 6400 "$data/sample_v2.raw" >short_v2.raw
expect "failed check" 1 "the kit's log (convert_recording.log) ends with:" "$convert" short_v2.raw out.h5 out.csv
tails=$(grep -c "the kit's log (convert_recording.log) ends with:" "$work/err.txt")
if [ "$tails" -ne 1 ] || ! grep -q "rotation check failed: the run is 0.07 s, shorter than 9 s" "$work/out.txt"; then
  echo "failed check: the check not named, or the kit's log tail printed $tails times (expected once)"
  failed=1
fi

# A directory that is gone takes no file, whoever runs this.
mkdir gone && cd gone && rmdir "$work/gone"
expect "stream_sets in a removed directory" 2 "stream_sets: cannot create a file in the current directory" "$stream"
if grep -q "^streaming" "$work/out.txt"; then
  echo "stream_sets streamed in a directory that takes no file"
  failed=1
fi
exit $failed
