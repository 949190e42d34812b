# Helpers shared by the crash scripts (tests/crash/*.sh). Each script is run as
#   SCRIPT HVTOOL [TRIALS]
# and kills hvtool with SIGKILL at random moments, then checks what is left.

# A temporary folder removed when the script exits.
crash_workdir() {
  CRASH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/hv_crash_XXXXXX")
  trap 'rm -rf "$CRASH_DIR"' EXIT
}

# Milliseconds since the epoch.
crash_now_ms() { date +%s%3N; }

# A random number from 0 to $1 - 1 (up to 2^30).
crash_random() { echo $(( ( (RANDOM << 15) | RANDOM ) % $1 )); }

# Runs "$@" in a session of its own and kills the whole session with SIGKILL after $1
# milliseconds (unless it ended first). Returns 0 when it was killed, 1 when it ended by itself.
crash_run_and_kill() {
  local delay_ms=$1; shift
  setsid "$@" &
  local pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
  fi
  wait "$pid" 2>/dev/null
  return 1
}

crash_fail() { echo "FAIL: $*" >&2; CRASH_FAILURES=$((CRASH_FAILURES + 1)); }
