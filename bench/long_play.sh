#!/usr/bin/env bash
# The long play, whole: the scripted pilot flies campaign sorties from the hangar for the given
# stage time, and each of the four boss fights from its own start until the boss or the pilot
# falls, offscreen on lavapipe at 320x180 with the validation layer and one tick per frame, on 1
# and on 4 lanes. Fails on any assert, any refusal of the renderer, any validation message, a run
# that did not end its play, or a final tick and position that differ between the lane counts.
#   bench/long_play.sh [campaign seconds (600)] [fight limit seconds (900)] [game binary] [out folder]
# LONG_PLAY_JOBS runs that many games at once (default 2); LONG_PLAY_RUNS picks a subset of
# "campaign siege storm empress duel"; LONG_PLAY_FLAGS adds flags to every run (for a quicker
# pass, e.g. "--ks-low --ks-long-play-ticks 6 --draw-every 4": LOW quality, six ticks a frame, one
# frame in four drawn; the minute lines stay the same, the stage lines count the frames drawn).
set -uo pipefail
cd "$(dirname "$0")/.."
campaign_s=${1:-600}
fight_s=${2:-900}
game=$(realpath "${3:-build/src/dunmorvale/dunmorvale}")
out=${4:-$(mktemp -d /tmp/long_play.XXXXXX)}
jobs=${LONG_PLAY_JOBS:-2}
runs=${LONG_PLAY_RUNS:-campaign siege storm empress duel}
extra=${LONG_PLAY_FLAGS:-}
mkdir -p "$out"
lvp=/usr/share/vulkan/icd.d/lvp_icd.json
[ -r "$lvp" ] || { echo "long_play: lavapipe is not installed" >&2; exit 2; }

flags_of() {
  case $1 in
    campaign) echo "--ks-long-play $campaign_s" ;;
    siege) echo "--ks-long-play $fight_s --ks-siege" ;;
    storm) echo "--ks-long-play $fight_s --ks-storm" ;;
    empress) echo "--ks-long-play $fight_s --ks-empress" ;;
    duel) echo "--ks-long-play $fight_s --ks-long-play-duel" ;;
  esac
}

# One run: its own state folder, its console in <out>/<run>-<lanes>.log, its exit code beside it.
run_one() {
  local name=$1 lanes=$2 data
  data="$out/$name-$lanes.data"
  rm -rf "$data" && mkdir -p "$data"
  # shellcheck disable=SC2046
  env -u QN_LANES LOCALAPPDATA="$data" VK_ICD_FILENAMES=$lvp VK_DRIVER_FILES=$lvp QN_GPU_VALIDATION=1 LP_NUM_THREADS=4 \
    QN_WATCHDOG_S=600 timeout -s INT 6h "$game" --offscreen --window-size 320x180 --fixed-dt --ks-test-profile 1 \
    --lanes "$lanes" $(flags_of "$name") $extra >"$out/$name-$lanes.log" 2>&1
  echo $? >"$out/$name-$lanes.rc"
}

pids=()
for name in $runs; do
  for lanes in 1 4; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 5; done
    run_one "$name" "$lanes" &
    pids+=($!)
  done
done
wait

fail=0
# The minute lines without their frame counts: tick, stage, kills, hull and position at each minute.
minutes_of() { grep -o "KS long play minute .*" "$1" | sed 's/frame [0-9]*, //'; }
final_of() { grep -o "final tick [0-9]* position .* (bits [0-9a-fx ]*)" "$1" | tail -1 | sed 's/position .* (bits/position bits/'; }
for name in $runs; do
  for lanes in 1 4; do
    log="$out/$name-$lanes.log"
    echo "== $name, $lanes lanes (exit $(cat "$out/$name-$lanes.rc"))"
    grep -h "KS long play stage\|KS long play renderer\|KS long play minute\|KS long play end" "$log" | sed 's/^\[[^]]*\] [^ ]* //'
    if [ "$(cat "$out/$name-$lanes.rc")" != 0 ]; then echo "FAIL: exit code"; fail=1; fi
    if ! grep -q "KS long play end" "$log"; then echo "FAIL: the play did not end"; fail=1; fi
    if grep -qi "assert triggered" "$log"; then grep -i "assert triggered" "$log" | head -3; echo "FAIL: assert"; fail=1; fi
    if grep -q "refused" "$log"; then grep "refused" "$log" | head -3; echo "FAIL: refused"; fail=1; fi
    if grep -qE "VUID|Validation|validation error|validation layer is missing" "$log"; then
      grep -E "VUID|Validation|validation error|validation layer is missing" "$log" | head -3
      echo "FAIL: validation"
      fail=1
    fi
  done
  m1=$(minutes_of "$out/$name-1.log") m4=$(minutes_of "$out/$name-4.log")
  common=$(( $(echo "$m1" | grep -c minute) < $(echo "$m4" | grep -c minute) ? $(echo "$m1" | grep -c minute) : $(echo "$m4" | grep -c minute) ))
  if [ "$(echo "$m1" | head -n "$common")" != "$(echo "$m4" | head -n "$common")" ]; then
    echo "FAIL: $name differs between 1 and 4 lanes within its first $common minutes"
    diff <(echo "$m1" | head -n "$common") <(echo "$m4" | head -n "$common") | head -6
    fail=1
  else
    echo "$name: the first $common minute lines agree on 1 and 4 lanes"
  fi
  a=$(final_of "$out/$name-1.log") b=$(final_of "$out/$name-4.log")
  if [ -z "$a" ] || [ "$a" != "$b" ]; then
    echo "FAIL: $name ends differently on 1 and 4 lanes: '$a' / '$b'"
    fail=1
  else
    echo "$name: 1 and 4 lanes end alike: $a"
  fi
done
echo "logs in $out"
exit $fail
