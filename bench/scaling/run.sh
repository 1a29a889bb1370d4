#!/usr/bin/env bash
# How korvan-decode's peak memory and time grow with the log: generated logs of 1, 10 and 100 MiB,
# each decoded with --no-report --quiet under /usr/bin/time -v (page cache warm).
#   bench/scaling/run.sh BUILD_FOLDER [SIZE_MIB ...]
set -euo pipefail

build=${1:?usage: run.sh BUILD_FOLDER [SIZE_MIB ...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 10 100)

generator=$build/tools/korvan-make-sample
decoder=$build/cli/korvan-decode
recordSize=$("$build/bench/scaling/korvan-record-size")
[ -x /usr/bin/time ] || { echo "run.sh: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of three runs: one noisy run on a shared machine says little.
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# "ms/MiB since last": the time the extra MiB cost over the smaller log, start-up left out;
# linear growth keeps it flat.
printf '%8s %10s %10s %13s %12s %9s %20s\n' \
  "log MiB" "telemetry" "store MiB" "peak RSS MiB" "RSS - store" "time s" "ms/MiB since last"
lastMib=0 lastSec=0
for mib in "${sizes[@]}"; do
  log=$work/pass-$mib.kss
  "$generator" --size-mb "$mib" --seed 7 "$log"
  bytes=$(stat -c %s "$log")
  cat "$log" > /dev/null

  summary=$("$decoder" --no-report "$log" 2>&1 >/dev/null)
  frames=$(sed -n 's/.* \([0-9]*\) telemetry frames stored.*/\1/p' <<<"$summary")

  rss=() secs=()
  for _ in 1 2 3; do
    # GNU time counts in hundredths of a second, too coarse for the 1 MiB log: the wall clock
    # around it is taken in microseconds instead.
    start=$EPOCHREALTIME
    /usr/bin/time -v -o "$work/time.txt" "$decoder" --no-report --quiet "$log"
    end=$EPOCHREALTIME
    rss+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
    secs+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')")
  done
  rssKiB=$(median "${rss[@]}")
  sec=$(median "${secs[@]}")

  awk -v b="$bytes" -v f="$frames" -v r="$recordSize" -v k="$rssKiB" -v s="$sec" \
      -v lm="$lastMib" -v ls="$lastSec" 'BEGIN {
    mib = b / 1048576; store = f * r / 1048576; peak = k / 1024
    marginal = lm > 0 ? sprintf("%.2f", 1000 * (s - ls) / (mib - lm)) : "-"
    printf "%8.1f %10d %10.1f %13.1f %12.1f %9.3f %20s\n", mib, f, store, peak, peak - store, s, marginal
  }'
  lastMib=$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')
  lastSec=$sec
done
echo "(store = telemetry records x $recordSize bytes; peak RSS and wall time: median of 3 runs)"
