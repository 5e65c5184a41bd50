#!/usr/bin/env bash
# Processor time of the paced game on one lane, four lanes and the automatic count, side by side:
# each round runs every count once for the same time, so the machine's load falls on all alike.
#   bench/idle_lanes_cpu.sh [rounds] [seconds] [game binary] [second binary to compare]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
seconds=${2:-10}
games=("${3:-build/src/dunmorvale/dunmorvale}")
[ -n "${4:-}" ] && games+=("$4")

# Prints the user plus system seconds of one run.
run_once() {
  local game=$1 lanes=$2 data args
  data=$(mktemp -d)
  args=(--no-gpu --ks-deploy --max-fps 60)
  [ "$lanes" != auto ] && args+=(--lanes "$lanes")
  LOCALAPPDATA=$data /usr/bin/time -f "%U %S" -o "$data/time" timeout -s INT "$seconds" "$game" "${args[@]}" \
    >/dev/null 2>&1 || true
  tail -1 "$data/time" | awk '{ printf "%.2f", $1 + $2 }'
  rm -rf "$data"
}

printf "%-40s %6s" "game" "round"
for lanes in 1 4 auto; do printf " %8s" "lanes=$lanes"; done
printf " %8s   (processor seconds per %s s; the 1-minute load average after the row)\n" "load" "$seconds"
for round in $(seq 1 "$rounds"); do
  for game in "${games[@]}"; do
    printf "%-40s %6s" "$game" "$round"
    for lanes in 1 4 auto; do printf " %8s" "$(run_once "$game" "$lanes")"; done
    printf " %8s\n" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
