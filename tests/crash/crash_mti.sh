#!/usr/bin/env bash
# Crash test of the MiniTable engine: runs `hvtool mti import`, `update`, `delete` and `empty` on
# tables of both index variants and kills them with SIGKILL at random moments. Afterwards the table
# must open, `check` must report nothing once a writable open or `repair` has run, and the table
# must hold exactly the records of the steps that finished (the step that was killed counts as
# done or not done; an import killed half-way keeps a leading part of its records).
#   crash_mti.sh HVTOOL [TRIALS]
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"
hvtool=$(cd "$(dirname "${1:?usage: crash_mti.sh HVTOOL [TRIALS]}")" && pwd)/$(basename "$1")
trials=${2:-50}
CRASH_FAILURES=0
crash_workdir
cd "$CRASH_DIR"

mti() { "$hvtool" mti "$@"; }

cat > schema.json <<'JSON'
{"blob_block_size": 256,
 "fields": [{"name": "Id", "type": "I"}, {"name": "Titel", "type": "S", "size": 41},
            {"name": "Text", "type": "M"}, {"name": "Wert", "type": "F"}, {"name": "Datum", "type": "D"}],
 "indexes": [{"name": "Primary", "fields": ["Id"]},
             {"name": "ByTitel", "fields": ["Titel"], "case_insensitive": true},
             {"name": "ByWert", "fields": ["Wert"]}]}
JSON

# JSON lines of records FIRST to FIRST + COUNT - 1, in the form `mti export` writes them.
records() {
  local first=$1 count=$2 tag=$3 i len memo
  for ((i = first; i < first + count; i++)); do
    len=$(( (i * 37) % 900 + 1 ))
    printf -v memo '%*s' "$len" ''
    memo=${memo// /${tag:0:1}}
    printf '{"Id":%d,"Titel":"%s %d","Text":"%s","Wert":%d.5,"Datum":"2008-%02d-%02d"}\n' \
      "$i" "$tag" "$((i % 97))" "$memo" "$((i * 7 % 1000))" "$((i % 12 + 1))" "$((i % 28 + 1))"
  done > raw.jsonl
  mti create canon.mti --schema schema.json >/dev/null
  mti import canon.mti raw.jsonl >/dev/null
  mti export canon.mti
  rm -f canon.* raw.jsonl
}

# The short form (a few trials, run by ctest, also under the sanitizers) works on less data.
if [ "$trials" -le 8 ]; then import_size=200 step_count=10; else import_size=1500 step_count=40; fi
records 0 200 base > base.jsonl
records 1000 "$import_size" import > big.jsonl
records 5000 60 small > small.jsonl
for version in 4.0 2.9; do
  mkdir -p "base$version"
  mti create "base$version/t.mti" --schema schema.json --version "$version" >/dev/null
  mti import "base$version/t.mti" base.jsonl >/dev/null
done

# A random program of steps, one `hvtool mti` command line (without the table) per line.
write_steps() {
  local kind=$1 i id
  case $kind in
    import) echo "import @ big.jsonl" ;;
    update)
      for ((i = 0; i < step_count; i++)); do
        id=$(crash_random 200)
        echo "update @ Id $id --set Titel=changed$i --set Wert=$(crash_random 5000).25 --set Text=memo$i$(printf '%*s' $((i * 23)) '' | tr ' ' u)"
      done ;;
    delete)
      for ((i = 0; i < step_count; i++)); do echo "delete @ Id $(( (i * 53) % 200 ))"; done ;;
    empty) printf '%s\n' "empty @" "import @ small.jsonl" "empty @" "import @ small.jsonl" ;;
  esac > steps
}

# Runs the steps on TABLE, noting each finished step in LOG.
run_steps() {
  local table=$1 log=$2 line
  while IFS= read -r line; do
    # shellcheck disable=SC2086
    "$hvtool" mti ${line/@/$table} >/dev/null 2>>"$log.err" || true
    echo done >> "$log"
  done < steps
}

killed=0 interrupted=0 repaired=0 recovered=0
kinds=(import update delete empty)
for ((trial = 1; trial <= trials; trial++)); do
  kind=${kinds[$(( (trial - 1) % 4 ))]}
  version=$([ $((trial % 2)) -eq 0 ] && echo 2.9 || echo 4.0)
  write_steps "$kind"
  # The reference: every step without a kill, and the table's records after each.
  rm -rf ref && cp -r "base$version" ref
  mti export ref/t.mti > expect.0
  n=0 took=()
  while IFS= read -r line; do
    n=$((n + 1))
    start=$(crash_now_ms)
    # shellcheck disable=SC2086
    "$hvtool" mti ${line/@/ref/t.mti} >/dev/null 2>&1 || true
    took+=($(( $(crash_now_ms) - start )))
    mti export ref/t.mti > "expect.$n"
  done < steps

  export -f run_steps
  export hvtool
  # The kill comes at a random moment of a random step: once the steps before it are done, after
  # up to the time that step took in the reference run. A step that ends before the kill (the
  # machine's speed varies) is tried again with half the delay, up to three times.
  step=$(crash_random "$n")
  delay=$(crash_random $(( ${took[$step]} + 1 )))
  for attempt in 1 2 3 4; do
    rm -rf t log && cp -r "base$version" t && : > log
    crash_start bash -c 'run_steps t/t.mti log'
    while [ "$(wc -l < log)" -lt "$step" ] && kill -0 "$CRASH_PID" 2>/dev/null; do sleep 0.002; done
    was_killed=no
    if crash_kill_after "$delay"; then
      killed=$((killed + 1))
      was_killed=yes
      break
    fi
    delay=$((delay / 2))
  done
  done_steps=$(wc -l < log)
  echo "trial $trial: $kind on version $version, step $((step + 1)) of $n, kill after $delay of ${took[$step]} ms:" \
       "killed $was_killed, $done_steps steps done"

  # Recovery: a writable open on odd trials, `check` and `repair` on even ones.
  if [ $((trial % 2)) -eq 1 ]; then
    mti update t/t.mti Id 999999 --set Titel=x >/dev/null 2>&1
    recovered=$((recovered + 1))
  elif ! mti check t/t.mti > faults 2>&1; then
    interrupted=$((interrupted + 1))
    echo "  check found: $(head -1 faults)$([ "$(wc -l < faults)" -gt 1 ] && echo " (and $(( $(wc -l < faults) - 1 )) more)")"
    if ! mti repair t/t.mti --no-backup > repair.out 2>&1; then
      crash_fail "trial $trial ($kind, $version): repair failed"; cat repair.out >&2
    fi
    repaired=$((repaired + 1))
  fi
  if ! mti check t/t.mti > faults 2>&1; then
    crash_fail "trial $trial ($kind, $version): check after recovery"; head -5 faults >&2
    continue
  fi
  if ! mti export t/t.mti > actual 2>export.err; then
    crash_fail "trial $trial ($kind, $version): export: $(cat export.err)"
    continue
  fi
  ok=0
  for c in "$done_steps" $((done_steps + 1)); do
    [ -f "expect.$c" ] && cmp -s actual "expect.$c" && ok=1
  done
  # An import killed half-way: the records before it and a leading part of its own.
  next=$(sed -n "$((done_steps + 1))p" steps)
  if [ $ok -eq 0 ] && [[ $next == import* ]]; then
    file=${next##* }
    extra=$(( $(wc -l < actual) - $(wc -l < "expect.$done_steps") ))
    if [ "$extra" -ge 0 ]; then
      { cat "expect.$done_steps"; head -n "$extra" "$file"; } | sort > want
      sort actual | cmp -s - want && ok=1
    fi
  fi
  [ $ok -eq 1 ] || crash_fail "trial $trial ($kind, $version): the records differ after $done_steps finished steps"
done

echo "crash_mti: $trials trials, $killed killed mid-run, $interrupted left faults that check found" \
     "($repaired repaired, $recovered recovered by a writable open), $CRASH_FAILURES failures"
[ "$CRASH_FAILURES" -eq 0 ]
