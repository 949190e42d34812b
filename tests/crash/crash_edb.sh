#!/usr/bin/env bash
# Kills `hvtool edb` writes with SIGKILL at random moments and checks what they leave behind.
#   crash_edb.sh HVTOOL [TRIALS]
# Each trial takes a fresh database (plain or encrypted container, plain or encrypted table, BLOB
# compression 0..3) holding committed records, starts one write (import, update, delete or empty),
# kills it after a random delay, and then requires: the table opens, `edb check` reports nothing
# (else `edb repair` must mend all it reports), and the table holds exactly the committed records
# or the records after the write, each with all its values; an import may have added any prefix.
set -euo pipefail
hvtool=${1:?usage: crash_edb.sh HVTOOL [TRIALS]}
trials=${2:-50}
# Long runs import enough records to span several automatic flushes (about one a second).
import_size=$(( trials >= 10 ? 20000 : 2000 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HV_PASSWORD= HV_TABLE_PASSWORD=

cat >"$work/schema.json" <<'JSON'
{"fields": [{"name": "titel", "type": "String", "size": 40},
            {"name": "n", "type": "Integer"},
            {"name": "text", "type": "Memo"},
            {"name": "pic", "type": "Graphic"}],
 "indexes": [{"name": "bytitel", "fields": ["titel"], "options": 0}],
 "blob_block_size": 64}
JSON

# JSON lines of records first..last; memo and graphic values of varying length.
records() {
  python3 - "$1" "$2" "$3" <<'PY'
import base64, json, sys
first, last, tag = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
for i in range(first, last + 1):
    print(json.dumps({"titel": f"{tag} {i:05d}", "n": i,
                      "text": (f"{tag} text {i} " * (1 + i % 37)),
                      "pic": base64.b64encode((f"{tag} picture {i};" * (1 + i % 11)).encode()).decode()}))
PY
}

# The table's records without row ids, sorted, as the comparison form.
table_state() {
  "$hvtool" edb export "$db" t | python3 -c '
import json, sys
rows = []
for line in sys.stdin:
    r = json.loads(line)
    r.pop("id", None)
    rows.append(json.dumps({k: r[k] for k in sorted(r) if not k.startswith("id")}, sort_keys=True))
print("\n".join(sorted(rows)))'
}

failures=0
for trial in $(seq 1 "$trials"); do
  db="$work/t$trial.edb"
  level=$((RANDOM % 4))
  create_args=(--blob-compression "$level")
  mode="plain"
  case $((RANDOM % 3)) in
    1) export HV_PASSWORD="db-secret"; export HV_TABLE_PASSWORD="db-secret"; mode="container-encrypted" ;;
    2) export HV_PASSWORD=""; export HV_TABLE_PASSWORD="table-secret"; create_args+=(--encrypt); mode="table-encrypted" ;;
    *) export HV_PASSWORD=""; export HV_TABLE_PASSWORD="" ;;
  esac
  "$hvtool" edb create "$db" t --schema "$work/schema.json" "${create_args[@]}"
  committed=$((50 + RANDOM % 200))
  records 1 "$committed" old >"$work/old.jsonl"
  "$hvtool" edb import "$db" t "$work/old.jsonl" >/dev/null
  before=$(table_state)
  op=$((RANDOM % 4))
  case $op in
    0) records 1 "$import_size" new >"$work/new.jsonl"; cmd=(edb import "$db" t "$work/new.jsonl"); name=import ;;
    1) k=$((1 + RANDOM % committed)); printf -v key 'old %05d' "$k"
       cmd=(edb update "$db" t titel "$key" --set "text=changed $k" --set "n=-$k"); name=update ;;
    2) k=$((1 + RANDOM % committed)); printf -v key 'old %05d' "$k"; cmd=(edb delete "$db" t titel "$key"); name=delete ;;
    3) cmd=(edb empty "$db" t); name=empty ;;
  esac
  # The same write run to its end on a copy gives the state after it (an import is checked as
  # any prefix of its records instead) and how long it takes: the kill falls anywhere in that time.
  cp "$db" "$work/after.edb"
  db_saved=$db; db="$work/after.edb"
  started=$(date +%s%N)
  "$hvtool" "${cmd[@]/$db_saved/$db}" >/dev/null 2>&1 || true
  took_ms=$(( ($(date +%s%N) - started) / 1000000 + 1 ))
  after=
  [ $name = import ] || after=$(table_state)
  db=$db_saved
  "$hvtool" "${cmd[@]}" >/dev/null 2>&1 &
  pid=$!
  delay_ms=$((RANDOM * took_ms / 32768))
  sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  verdict=ok
  if ! check=$("$hvtool" edb check "$db" 2>&1); then
    if ! "$hvtool" edb repair "$db" --no-backup >/dev/null 2>&1 || ! "$hvtool" edb check "$db" >/dev/null 2>&1; then
      verdict="check: $check"
    fi
  fi
  if [ "$verdict" = ok ]; then
    if ! now=$(table_state 2>&1); then
      verdict="does not export: $now"
    elif [ "$now" != "$before" ] && [ "$now" != "$after" ]; then
      verdict="neither before nor after the $name"
      if [ $name = import ]; then
        # Any prefix of the import: every record is an old one or a new one read back whole.
        printf '%s\n' "$now" >"$work/now.txt"
        printf '%s\n' "$before" >"$work/before.txt"
        verdict=$(python3 - "$work/new.jsonl" "$work/now.txt" "$work/before.txt" <<'PY'
import json, sys
now = set(filter(None, open(sys.argv[2]).read().split("\n")))
before = set(filter(None, open(sys.argv[3]).read().split("\n")))
new = [json.dumps(json.loads(l), sort_keys=True) for l in open(sys.argv[1])]
added = now - before
ok = before <= now and added == set(new[:len(added)])
print(f"ok ({len(added)} of {len(new)} records of the import kept)" if ok else f"import left {len(added)} records that are not a prefix, or lost old ones")
PY
)
      fi
    fi
  fi
  echo "trial $trial: $name, $mode, BLOB compression $level: $verdict"
  [[ "$verdict" == ok* ]] || failures=$((failures + 1))
  rm -f "$db" "$work/after.edb" "$db"-journal
done
echo "crash_edb: $trials trials, $failures failures"
[ "$failures" -eq 0 ]
