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

# Starts "$@" in a process group of its own (job control makes one per job); its process id,
# which is also the group's, is CRASH_PID.
crash_start() {
  set -m
  "$@" &
  CRASH_PID=$!
  set +m
}

# Waits $1 milliseconds, then kills the process group started by crash_start with SIGKILL unless it
# ended first. Returns 0 when it was killed, 1 when it had ended by itself.
crash_kill_after() {
  local delay_ms=$1
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  if kill -0 "$CRASH_PID" 2>/dev/null; then
    kill -KILL -- "-$CRASH_PID" 2>/dev/null || kill -KILL "$CRASH_PID" 2>/dev/null
    wait "$CRASH_PID" 2>/dev/null
    return 0
  fi
  wait "$CRASH_PID" 2>/dev/null
  return 1
}

crash_fail() { echo "FAIL: $*" >&2; CRASH_FAILURES=$((CRASH_FAILURES + 1)); }
