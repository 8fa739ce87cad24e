#!/usr/bin/env bash
# Smoke test of scripts/run-regtest: it brings a node up on regtest against the simulated L1,
# mines to height 3, prints the closing lines the README shows with a client command that works,
# and on Ctrl-C (SIGINT to its process group) stops both processes, the node without an error
# line, and ends with status 0.
#   run_regtest_smoke.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Job control puts the script in a process group of its own, where SIGINT is not ignored.
set -m
"$source_dir/scripts/run-regtest" --build-dir "$build_dir" --rpc-port 0 --blocks 3 \
  --datadir "$work/data" >"$work/out" 2>"$work/err" &
script_pid=$!
set +m

# Ends the script with Ctrl-C and this test with a failure.
fail() {
  echo "$*" >&2
  cat "$work/err" >&2
  kill -INT "$script_pid" 2>/dev/null || true
  wait "$script_pid" || true
  exit 1
}

reached=false
for _ in $(seq 500); do
  if grep -q 'Ctrl-C stops the node' "$work/err"; then reached=true; break; fi
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
$reached || { cat "$work/out" >&2; fail "run-regtest did not reach height 3"; }
# The example the script prints is a command that works.
example=$(sed -n 's/^run-regtest:   \(.*quorvel-node-cli .*\)$/\1/p' "$work/err" | head -1)
count=$($example 2>&1) || true
[ "$count" = 3 ] || fail "the printed example \"$example\" gave: $count"
# The script's closing lines are those the README shows, with this run's port and build tree.
port=$(sed -n 's/.*--rpc-url http:\/\/127\.0\.0\.1:\([0-9]*\) .*/\1/p' <<<"$example")
shown=$(sed -n 's/^    \(run-regtest: .*\)$/\1/p' "$source_dir/README.md")
[ -n "$shown" ] || fail "the README shows no run-regtest lines"
while IFS= read -r line; do
  line=${line//6088/$port}
  line=${line//\/…\/build\/release/$build_dir}
  grep -qxF -- "$line" "$work/err" || fail "run-regtest printed no line \"$line\" as the README shows"
done <<<"$shown"
pids=$(sed -n 's/.*quorvel-node pid \([0-9]*\), quorvel-sim-l1 pid \([0-9]*\).*/\1 \2/p' "$work/err")

# Ctrl-C on a terminal: SIGINT to the whole foreground process group at once.
kill -INT -- -"$script_pid"
rc=0
wait "$script_pid" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "run-regtest ended with status $rc" >&2
  cat "$work/err" >&2
  exit 1
fi
for pid in $pids; do
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid is still running" >&2
    exit 1
  fi
done
grep -q 'Shutting down due to process interruption' "$work/out" || { echo "no shut-down line" >&2; exit 1; }
# A clean stop logs no error: the node goes down before the simulated L1 it follows.
if grep -E '^[^ ]+ +ERROR ' "$work/out" >&2; then
  echo "the node logged errors" >&2
  exit 1
fi
