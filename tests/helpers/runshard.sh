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
# "-datatags" prints "Class function [row]" per case; a program with global rows prints them
# with a marker of its own, and is then shared out by whole functions.
mapfile -t listed < <("$program" -datatags)
cases=()
if printf '%s\n' "${listed[@]}" | grep -q ' __global__ '; then
    mapfile -t cases < <("$program" -functions | sed -n 's/()$//p')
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
# A share without cases would run them all.
[ ${#chosen[@]} -gt 0 ] || exit 0
exec "$program" "$@" "${chosen[@]}"
