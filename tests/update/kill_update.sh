#!/usr/bin/env bash
# Kills `hvtool update` with SIGKILL at random moments and checks that the next run leaves every
# base as one uninterrupted run leaves it or, for a version whose merge had finished before the
# kill, as two runs in a row leave it: never half-merged.
#   kill_update.sh HVTOOL KILLS [SEED]
# The bases are the demo's sample bases of all nine versions with the demo issue, where the build
# made them (beside hvtool's build folder: app/bases, app/News.mti ..., demo/default_password.txt).
# With HV_KILL_FIXTURE=generated, or without the demo, larger bases are written instead with
# hvtool from the schemas in kill_fixture/ and generated entries (2002 v2.0 as MiniTable tables;
# 2004 and 2007 in hintvault.edb, the 2007 cheats encrypted with compressed texts), so that most
# kills land inside a merge.
set -euo pipefail
hvtool=$(realpath "$1") kills=$2 seed=${3:-$$}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
schemas=$here/kill_fixture
build=$(cd "$(dirname "$hvtool")/.." && pwd)
base_entries=${HV_KILL_BASE_ENTRIES:-3000}
issue_entries=${HV_KILL_ISSUE_ENTRIES:-400}
RANDOM=$seed
work=$(mktemp -d "${TMPDIR:-/tmp}/hv-kill-XXXXXX")
trap '[ -n "${HV_KILL_KEEP:-}" ] || rm -rf "$work"' EXIT
export HV_CONFIG_DIR=$work/config
unset HV_PASSWORD
fixture=${HV_KILL_FIXTURE:-demo}
[ -d "$build/app/bases" ] && [ -f "$build/demo/default_password.txt" ] || fixture=generated
if [ "$fixture" = demo ]; then
  versions=(Base2001 Base2002 Base20022 Base2003 Base2004 Base2005 Base2006 Base2007 Base2008)
else
  versions=(Base20022 Base2004 Base2007)
fi

# entries FIRST COUNT STEP DATE [SYSTEM]: JSON lines titled "Game N".
entries() {
  awk -v first="$1" -v count="$2" -v step="$3" -v date="$4" -v platform="${5:-}" 'BEGIN {
    for (i = 0; i < count; i++) {
      n = first + i * step
      line = sprintf("{\"Titel\": \"Game %05d\", \"Text\": \"Hints for game %d, written %s. Press F1, F2 and F3 together.\"", n, n, date)
      if (platform != "") line = line sprintf(", \"System\": \"%s\", \"art\": \"Code\"", platform)
      print line ", \"Date\": \"" date "\"}"
    }
  }'
}

# edb_entries FIRST COUNT STEP [SYSTEM]: the same for a single-file base (dates as day counts).
edb_entries() {
  awk -v first="$1" -v count="$2" -v step="$3" -v platform="${4:-}" 'BEGIN {
    for (i = 0; i < count; i++) {
      n = first + i * step
      line = sprintf("{\"Titel\": \"Game %05d\", \"Text\": \"Hints for game %d. Hold L1 and press up, up, down.\", \"ADate\": 39083", n, n)
      if (platform != "") line = line sprintf(", \"System\": \"%s\", \"art\": \"Code\"", platform)
      print line "}"
    }
  }'
}

# The demo's bases and issue, as the build made them.
demo_fixture() {
  local out=$1
  mkdir -p "$out/prog"
  cp -R "$build/app/bases" "$out/bases"
  cp "$build"/app/News.* "$build"/app/walks.* "$build"/app/kons.* "$out/prog/"
  cp "$build/demo/default_password.txt" "$out/password"
}

make_fixture() {
  local out=$1
  mkdir -p "$out/prog" "$out/bases" "$work/gen"
  echo 314159265 >"$out/password"
  # The issue: every 7th game of the bases in a newer form, and new games.
  { entries 0 $((issue_entries / 2)) 7 2008-10-01; entries 90000 $((issue_entries / 2)) 1 2008-10-01; } >"$work/gen/issue.jsonl"
  { entries 0 $((issue_entries / 2)) 7 2008-10-01 PS2; entries 90000 $((issue_entries / 2)) 1 2008-10-01 PS2; } \
    >"$work/gen/issue_console.jsonl"
  local t
  for t in News walks; do
    "$hvtool" mti create "$out/prog/$t.mti" --schema "$schemas/issue.json" >/dev/null
    "$hvtool" mti import "$out/prog/$t.mti" "$work/gen/issue.jsonl" >/dev/null
  done
  "$hvtool" mti create "$out/prog/kons.mti" --schema "$schemas/issue_console.json" >/dev/null
  "$hvtool" mti import "$out/prog/kons.mti" "$work/gen/issue_console.jsonl" >/dev/null

  entries 0 "$base_entries" 1 2007-01-01 >"$work/gen/base.jsonl"
  entries 0 "$base_entries" 1 2007-01-01 PS2 >"$work/gen/base_console.jsonl"
  local b=$out/bases/Base20022
  mkdir -p "$b"
  for t in cheat walk konsole; do
    "$hvtool" mti create "$b/$t.mti" --schema "$schemas/mti_$t.json" >/dev/null
  done
  "$hvtool" mti import "$b/cheat.mti" "$work/gen/base.jsonl" >/dev/null
  "$hvtool" mti import "$b/walk.mti" "$work/gen/base.jsonl" >/dev/null
  "$hvtool" mti import "$b/konsole.mti" "$work/gen/base_console.jsonl" >/dev/null

  edb_entries 0 "$base_entries" 1 >"$work/gen/edb.jsonl"
  edb_entries 0 "$base_entries" 1 PS2 >"$work/gen/edb_console.jsonl"
  local version db options
  for version in Base2004 Base2007; do
    mkdir -p "$out/bases/$version"
    db=$out/bases/$version/hintvault.edb
    options=()
    [ $version = Base2007 ] && options=(--encrypt --blob-compression 1)
    "$hvtool" edb create "$db" cheat --schema "$schemas/edb_entry.json" --password-file "$out/password" "${options[@]}" >/dev/null
    "$hvtool" edb create "$db" walk --schema "$schemas/edb_entry.json" --password-file "$out/password" >/dev/null
    "$hvtool" edb create "$db" konsole --schema "$schemas/edb_konsole.json" --password-file "$out/password" >/dev/null
    "$hvtool" edb create "$db" update --schema "$schemas/edb_update.json" --password-file "$out/password" >/dev/null
    "$hvtool" edb import "$db" cheat "$work/gen/edb.jsonl" --password-file "$out/password" >/dev/null
    "$hvtool" edb import "$db" walk "$work/gen/edb.jsonl" --password-file "$out/password" >/dev/null
    "$hvtool" edb import "$db" konsole "$work/gen/edb_console.jsonl" --password-file "$out/password" >/dev/null
  done
}

# A fresh copy of the fixture in DIR, with a registry file naming its bases.
copy_fixture() {
  local dir=$1 version
  rm -rf "$dir"
  cp -a "$work/pristine" "$dir"
  {
    echo "Windows Registry Editor Version 5.00"
    for version in "${versions[@]}"; do
      printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\%s]\n"Cheat"="%s/bases/%s/"\n"Zahl"=dword:00000001\n' \
        "$version" "$dir" "$version"
    done
  } >"$dir/registry.reg"
}

update_arguments() {  # DIR: one run on the copy in DIR
  echo update --registry "$1/registry.reg" --program-dir "$1/prog" --run main --today 2008-11-01 \
    --password-file "$1/password"
}
update() {  # DIR: one run on the copy in DIR, its backups in DIR/data
  # shellcheck disable=SC2046
  HV_DATA_DIR=$1/data "$hvtool" $(update_arguments "$1")
}

# picture BASES VERSION OUT: what a base holds. A MiniTable base is compared byte for byte; the
# single-file database stamps the time of each write into its pages, so two runs never give the
# same bytes: its tables' records (every field, in row order) are compared instead, after a
# check of the whole file.
picture() {
  local dir=$1/$2 out=$3 table
  if [ ! -f "$dir/hintvault.edb" ]; then
    (cd "$dir" && sha256sum ./* | sort) >"$out"
    return
  fi
  local password=$work/pristine/password
  "$hvtool" edb check "$dir/hintvault.edb" --password-file "$password" >"$out"
  for table in cheat walk konsole update; do
    "$hvtool" edb export "$dir/hintvault.edb" "$table" --dates days --password-file "$password" >>"$out"
  done
}

if [ "$fixture" = demo ]; then demo_fixture "$work/pristine"; else make_fixture "$work/pristine"; fi
# What one run and two runs in a row leave. The reference runs happen in the folder the trials
# use, since the bases' folder names are written into the registry.
trial=$work/trial
copy_fixture "$trial"
start=$(date +%s%N)
update "$trial" >"$work/once.txt"
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
for version in "${versions[@]}"; do picture "$trial/bases" "$version" "$work/once.$version"; done
update "$trial" >/dev/null
for version in "${versions[@]}"; do
  picture "$trial/bases" "$version" "$work/twice.$version"
  picture "$work/pristine/bases" "$version" "$work/pristine.$version"
  if cmp -s "$work/once.$version" "$work/pristine.$version"; then
    echo "kill_update: the reference run left $version unchanged" >&2
    cat "$work/once.txt" >&2
    exit 1
  fi
done
echo "kill_update: $fixture bases (${versions[*]}); one run takes ${run_ms} ms; killing $kills times (seed $seed)"

failures=0
for ((i = 1; i <= kills; i++)); do
  copy_fixture "$trial"
  delay_ms=$((RANDOM % (run_ms + run_ms / 5 + 1)))
  # hvtool itself runs in the background (not a subshell around it), so the kill hits it.
  # shellcheck disable=SC2046
  HV_DATA_DIR=$trial/data "$hvtool" $(update_arguments "$trial") >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! update "$trial" >"$work/after.txt" 2>&1; then
    echo "kill_update: kill $i after ${delay_ms} ms: the next run failed" >&2
    cat "$work/after.txt" >&2
    failures=$((failures + 1))
    continue
  fi
  for version in "${versions[@]}"; do
    picture "$trial/bases" "$version" "$work/now"
    if cmp -s "$work/now" "$work/once.$version" || cmp -s "$work/now" "$work/twice.$version"; then continue; fi
    echo "kill_update: kill $i after ${delay_ms} ms: $version is neither one run's nor two runs' result" >&2
    [ -n "${HV_KILL_KEEP:-}" ] && cp -a "$trial" "$work/failed.$i" && cp "$work/now" "$work/failed.$i/picture.$version"
    failures=$((failures + 1))
  done
done
if [ $failures -ne 0 ]; then
  echo "kill_update: $failures failures in $kills kills" >&2
  exit 1
fi
echo "kill_update: $kills kills, every base whole"
