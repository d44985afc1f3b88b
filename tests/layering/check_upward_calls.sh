#!/bin/sh
# Arguments: the layers bottom first, each as "=<name>" followed by its object files. Fails,
# listing them, when an undefined symbol of a layer's objects is defined (strongly) by the objects
# of a higher layer: a call reaching upward past the include roots.
set -u
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
order=""
layer=""
for arg in "$@"; do
    case "$arg" in
        =*) layer=${arg#=}; order="$order $layer"; : > "$work/$layer.objs" ;;
        *) echo "$arg" >> "$work/$layer.objs" ;;
    esac
done
for layer in $order; do
    xargs nm -u --format=posix < "$work/$layer.objs" | awk 'NF >= 2 && $2 ~ /^[Uu]$/ {print $1}' \
        | sort -u > "$work/$layer.undefined"
    xargs nm --defined-only --format=posix < "$work/$layer.objs" \
        | awk 'NF >= 2 && $2 ~ /^[TDBRGS]$/ {print $1}' | sort -u > "$work/$layer.defined"
done
status=0
lower_done=""
for layer in $order; do
    for lower in $lower_done; do
        hits=$(comm -12 "$work/$lower.undefined" "$work/$layer.defined")
        if [ -n "$hits" ]; then
            echo "layer $lower calls into higher layer $layer:"
            echo "$hits"
            status=1
        fi
    done
    lower_done="$lower_done $layer"
done
exit $status
