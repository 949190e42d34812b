#!/usr/bin/env bash
# Times a lookup as a user meets it, process against process: `hvtool mti locate` and
# `hvtool edb locate` (plain and encrypted) start to finish, beside the sqlite3 shell's same query
# on the same rows and indexes. The tables are the fixtures of bench_minitable and bench_database
# (built by them on first use and kept in the bench build folder).
#
#   bench/process_compare.sh [SIZE] [RUNS] [ENGINES]
#
# SIZE as in HV_BENCH_SIZES (default 100k); RUNS per command (default 30); ENGINES "mti,edb"
# (default) or one of them, e.g. `bench/process_compare.sh 1m 30 mti` (a database fixture of a
# million records takes a few minutes to build the first time).
#
# Needs a bench build (`./hv bench` once, or cmake with -DHV_BENCH=ON in build/bench) and
# hyperfine (Debian package; `./hv bench` installs it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HV_BUILD_DIR:-$root/build}/bench
size=${1:-100k}
runs=${2:-30}
engines=${3:-mti,edb}
fixtures=${HV_BENCH_FIXTURES:-$build/bench/fixtures}
hvtool=$build/tools/hvtool

command -v hyperfine >/dev/null || { echo "process_compare: needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }
[ -x "$hvtool" ] || { echo "process_compare: no $hvtool; build the benchmarks first (./hv bench)" >&2; exit 2; }

# Builds the fixtures of this size where missing: the benchmarks build them before running, and a
# filter that matches nothing runs no benchmark.
benches=()
[[ $engines == *mti* ]] && benches+=(minitable/bench_minitable)
[[ $engines == *edb* ]] && benches+=(database/bench_database)
for b in "${benches[@]}"; do
  HV_BENCH_SIZES=$size HV_BENCH_FIXTURES=$fixtures "$build/bench/$b" --benchmark_filter='^$' 2>&1 >/dev/null |
    { grep -v 'Failed to match any benchmarks' >&2 || true; }
done

fixture() { ls -d "$fixtures"/"$1"-v*/ 2>/dev/null | tail -1 || true; }
mti=$(fixture "minitable-$size")Cheat.mti
edb_plain=$(fixture "database-$size-plain")cheat.edb
edb_encrypted=$(fixture "database-$size-encrypted")cheat.edb
peer=$(fixture "sqlite-$size")cheat.sqlite

# A title from the middle of the table; the generated titles hold letters and blanks only, and
# the shell's query doubles any quote all the same.
title=$(sqlite3 "$peer" "SELECT titel FROM cheat WHERE id = (SELECT max(id) / 2 FROM cheat)")
quoted=${title//\'/\'\'}
query="SELECT id, titel, system, datum, text FROM cheat WHERE titel = '$quoted' LIMIT 1"
query_ci="SELECT id, titel, system, datum, text FROM cheat WHERE titel = '$quoted' COLLATE NOCASE LIMIT 1"

# The encrypted database's passwords, as bench_database sets them, from files as hvtool wants.
secrets=$(mktemp -d)
trap 'rm -rf "$secrets"' EXIT
printf '%s' container-pw >"$secrets/db"
printf '%s' table-pw >"$secrets/table"

# hyperfine runs each command's runs in one block; on a shared machine the load moves between
# blocks, so the runs are split into rounds, each round times every command in turn, and the
# medians are taken over the runs of all rounds.
rounds=3
per_round=$(( (runs + rounds - 1) / rounds ))
commands=("hvtool start (usage only)" "$hvtool mti --help")
if [[ $engines == *mti* ]]; then
  commands+=(
    "hvtool mti locate" "$hvtool mti locate '$mti' Titel '$title'"
    "hvtool mti locate --case-insensitive" "$hvtool mti locate '$mti' Titel '$title' --case-insensitive")
fi
if [[ $engines == *edb* ]]; then
  commands+=(
    "hvtool edb locate (plain)" "$hvtool edb locate '$edb_plain' cheat titel '$title'"
    "hvtool edb locate --case-insensitive (plain)"
    "$hvtool edb locate '$edb_plain' cheat titel '$title' --case-insensitive"
    "hvtool edb locate (encrypted)"
    "$hvtool edb locate '$edb_encrypted' cheat titel '$title' --password-file '$secrets/db' --table-password-file '$secrets/table'")
fi
commands+=(
  "sqlite3 shell start (:memory:)" "sqlite3 :memory: 'SELECT 1'"
  "sqlite3 shell" "sqlite3 '$peer' \"$query\""
  "sqlite3 shell, COLLATE NOCASE" "sqlite3 '$peer' \"$query_ci\"")
args=()
for ((i = 0; i < ${#commands[@]}; i += 2)); do args+=(-n "${commands[i]}" "${commands[i + 1]}"); done

echo "== $size rows; looking up \"$title\"; $rounds rounds of $per_round runs"
for ((r = 1; r <= rounds; r++)); do
  hyperfine -N --style none --warmup 2 --runs "$per_round" --export-json "$secrets/round$r.json" "${args[@]}" >/dev/null
done

# Every run's wall time from the rounds' JSON, as "name<TAB>seconds" lines.
awk '/"command":/ { sub(/^[^:]*: *"/, ""); sub(/",? *$/, ""); name = $0 }
     /"times": \[/ { inside = 1; next }
     inside && /\]/ { inside = 0 }
     inside { gsub(/[ ,]/, ""); print name "\t" $0 }' "$secrets"/round*.json >"$secrets/times"

median() {  # NAME: the median of that command's runs, in milliseconds
  awk -F'\t' -v n="$1" '$1 == n { print $2 * 1000 }' "$secrets/times" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() {  # NAME: min-max in milliseconds
  awk -F'\t' -v n="$1" '$1 == n { print $2 * 1000 }' "$secrets/times" | sort -g | sed -n '1p;$p' | xargs printf '%.2f\n' | paste -sd- -
}
peer_exact=$(median "sqlite3 shell")
peer_ci=$(median "sqlite3 shell, COLLATE NOCASE")
printf '\n%-46s %10s %18s %s\n' "command (wall time, ms)" median "min-max" "ratio to the sqlite3 shell's same query"
for ((i = 0; i < ${#commands[@]}; i += 2)); do
  name=${commands[i]}
  m=$(median "$name")
  peer=$peer_exact
  [[ $name == *case-insensitive* || $name == *NOCASE* ]] && peer=$peer_ci
  ratio=$(awk -v a="$m" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')
  [[ $name == *start* ]] && ratio=""
  printf '%-46s %10.2f %18s %s\n' "$name" "$m" "$(range "$name")" "$ratio"
done
