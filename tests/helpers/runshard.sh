#!/usr/bin/env bash
# Runs one share of a Qt Test program's test functions: the K-th of every N, in the order the
# program lists them. ctest runs the shares of a long program side by side as tests of their own.
#   runshard.sh PROGRAM K N [program options...]
set -euo pipefail
program=$1
share=$2
shares=$3
shift 3
mapfile -t functions < <("$program" -functions | sed -n 's/()$//p')
if [ ${#functions[@]} -eq 0 ]; then
    echo "runshard: $program lists no test functions" >&2
    exit 1
fi
chosen=()
for index in "${!functions[@]}"; do
    if [ $((index % shares)) -eq $((share - 1)) ]; then
        chosen+=("${functions[$index]}")
    fi
done
# A share without functions would run them all.
[ ${#chosen[@]} -gt 0 ] || exit 0
exec "$program" "$@" "${chosen[@]}"
