#!/bin/sh
# Fails, listing them, when a public header gives a status as "NAME (n)" and n is not that
# status's number in wmtk_status.h ("-NAME (-n)" for a negated status).
# Usage: check_header_statuses.sh <include/wmtk dir>
set -eu
dir=$1
awk '
FNR == NR {
    if ($0 ~ /^ *WMTK_[A-Z0-9_]+ = [0-9]+,/) { split($0, f, /[ =,]+/); code[f[2]] = f[3]; n++ }
    next
}
{
    rest = $0
    while (match(rest, /-?WMTK_[A-Z0-9_]+ \(-?[0-9]+\)/)) {
        m = substr(rest, RSTART, RLENGTH)
        rest = substr(rest, RSTART + RLENGTH)
        name = m; sub(/^-/, "", name); sub(/ .*/, "", name)
        num = m; sub(/^[^(]*\(/, "", num); sub(/\)$/, "", num)
        want = "not a status"
        if (name in code) want = (m ~ /^-/) ? -code[name] : code[name]
        if (want "" != num "") { printf "%s:%d: %s, but that is %s\n", FILENAME, FNR, m, want; bad = 1 }
    }
}
END {
    if (n < 2) { print "no statuses read from wmtk_status.h"; exit 1 }
    exit bad
}' "$dir/wmtk_status.h" "$dir"/*.h
