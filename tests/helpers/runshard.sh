#!/usr/bin/env bash
# Runs one share of a Qt Test program: the K-th of every N of its test cases (each row of a
# data-driven function is a case of its own), in the order the program lists them. ctest runs
# the shares of a long program side by side as tests of their own.
#   runshard.sh PROGRAM K N [program options...]
set -euo pipefail
program=$1
share=$2
shares=$3
shift 3
# The toolkit ends a program that lists its cases with exit(), so the test object's temporary
# folders are never removed: the listing gets a temporary folder of its own, removed here.
listing=$(mktemp -d)
trap 'rm -rf "$listing"' EXIT
# A listing that fails would share out only part of the program's cases: the share fails.
list() {
    TMPDIR=$listing "$program" "$1" || {
        echo "runshard: $program $1 failed" >&2
        exit 1
    }
}
# "-datatags" prints "Class function [row]" per case; a program with global rows prints them
# with a marker of its own, and is then shared out by whole functions.
datatags=$(list -datatags)
mapfile -t listed <<< "$datatags"
cases=()
if [ -z "$datatags" ]; then
    :
elif printf '%s\n' "${listed[@]}" | grep -q ' __global__ '; then
    functions=$(list -functions)
    mapfile -t cases < <(sed -n 's/()$//p' <<< "$functions")
else
    for line in "${listed[@]}"; do
        rest=${line#* }
        function=${rest%% *}
        if [ "$function" = "$rest" ]; then
            cases+=("$function")
        else
            cases+=("$function:${rest#* }")
        fi
    done
fi
if [ ${#cases[@]} -eq 0 ]; then
    echo "runshard: $program lists no test cases" >&2
    exit 1
fi
chosen=()
for index in "${!cases[@]}"; do
    if [ $((index % shares)) -eq $((share - 1)) ]; then
        chosen+=("${cases[$index]}")
    fi
done
rm -rf "$listing"
trap - EXIT
# A share without cases would run them all.
[ ${#chosen[@]} -gt 0 ] || exit 0
# The toolkit passes over a listed case that the program does not run (rows named after what
# only the run finds out) with a line of its own and exit 0: the share fails instead. The
# program's output goes on as it comes.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$program" "$@" "${chosen[@]}" 2>&1 | tee "$output" || status=$?
if grep -q '^Unknown testdata for function' "$output"; then
    echo "runshard: $program listed cases that it does not run" >&2
    exit 1
fi
exit "$status"
