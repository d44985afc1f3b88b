#!/bin/sh
# Fails, listing them, when any source or header below the given folders includes a path that
# starts with "../".
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "$@" --include='*.c' --include='*.cpp' \
    --include='*.h' --include='*.hpp')
if [ -n "$found" ]; then
    echo "relative includes:"
    echo "$found"
    exit 1
fi
exit 0
