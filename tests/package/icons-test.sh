#!/usr/bin/env bash
# The icons kept in the repository are what app/windows/make_icon.py draws,
# so a change to the picture cannot leave one of them behind.
#
#   icons-test.sh APP_FOLDER
set -euo pipefail
app=$1
drawn=$(mktemp -d)
trap 'rm -rf "$drawn"' EXIT
python3 "$app/windows/make_icon.py" "$drawn"
count=0
while IFS= read -r file; do
    cmp -s "$drawn/$file" "$app/$file" || { echo "FAIL: $file differs from what make_icon.py draws"; exit 1; }
    count=$((count + 1))
done < <(cd "$drawn" && find . -type f | sort)
[ "$count" -gt 0 ] || { echo "FAIL: make_icon.py drew nothing"; exit 1; }
echo "$count icon files match what make_icon.py draws"
