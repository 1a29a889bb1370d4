#!/usr/bin/env bash
# Two receivers of one pass: our generated audio at 1200 bd into one direwolf and, 5 s earlier,
# at 9600 bd into another, both read by one korvan-decode --kiss-tcp ... --kiss-tcp ... session. Every
# frame is heard by both, so the merged pass must hold each frame once, equal to a file pass
# over the log, and each receiver's own recording must hold the whole log.
#
# usage: direwolf_two_receivers.sh KORVAN_MAKE_SAMPLE KORVAN_DECODE [TELEMETRY_FRAMES]
# Exit 0 passed, 1 failed, 77 skipped (no direwolf).
set -u

make_sample=$1
decode=$2
telemetry=${3:-100}
name="interop 1200 + 9600 bd merged"

logs="direwolf-1200.out direwolf-9600.out decode.err"
source "$(dirname "$0")/direwolf_common.sh"
rows() { [ "$(wc -l < "$1" 2> /dev/null || echo 0)" -ge "$2" ]; }

log=$work/pass.kiss
"$make_sample" --telemetry "$telemetry" --special-bytes "$log" 2> "$work/make.err" || fail "cannot generate the log"
"$decode" --quiet --no-report --csv "$work/file.csv" --bulletins "$work/file.txt" "$log" || fail "the file pass failed"

# One direwolf per rate, each on a port of its own, fed on descriptors 3 and 4.
declare -A port pid
fd=3
for baud in 1200 9600; do
  "$make_sample" --telemetry "$telemetry" --special-bytes --wav "$baud" "$work/pass-$baud.wav" 2>> "$work/make.err" ||
    fail "cannot generate the $baud bd audio"
  start_direwolf "$baud" "$fd" "$baud" || fail "direwolf at $baud bd did not open a KISS port"
  port[$baud]=$dw_port
  pid[$baud]=$dw_pid
  fd=$((fd + 1))
done

"$decode" --kiss-tcp "127.0.0.1:${port[1200]}" --kiss-tcp "127.0.0.1:${port[9600]}" --record "$work/live.kiss" \
  --retry 1 --no-report --csv "$work/live.csv" --bulletins "$work/live.txt" > "$work/decode.out" 2> "$work/decode.err" \
  3>&- 4>&- &
kd=$!
for baud in 1200 9600; do
  wait_for 150 grep -q "Attached to KISS TCP client application 0" "$work/direwolf-$baud.out" ||
    fail "korvan-decode did not connect to direwolf at $baud bd"
done

# The 1200 bd receiver hears the pass 5 s after the other (a remote or loaded receiver seconds
# behind another is ordinary): its frames must still count once, in their places.
begin=$(date +%s.%N)
(sleep 5 && timeout 120 cat "$work/pass-1200.wav") >&3 &
cat1200=$!
timeout 120 cat "$work/pass-9600.wav" >&4 || fail "direwolf at 9600 bd stopped reading the audio"
wait "$cat1200" || fail "direwolf at 1200 bd stopped reading the audio"
exec 3>&- 4>&-
for baud in 1200 9600; do
  wait_for 600 eval '! alive '"${pid[$baud]}" || fail "direwolf at $baud bd did not finish the audio"
done
wait_for 100 rows "$work/live.csv" "$(wc -l < "$work/file.csv")"
end=$(date +%s.%N)
kill -INT "$kd"
wait_for 100 eval '! alive '"$kd" || fail "korvan-decode did not stop on SIGINT"
wait "$kd" || fail "korvan-decode failed"

seconds=$(echo "$end $begin" | awk '{printf "%.1f", $1 - $2}')
for baud in 1200 9600; do
  echo "$name: direwolf at $baud bd decoded $(grep -c '^\[0[].]' "$work/direwolf-$baud.out") frames"
done
grep -E 'bytes from|merged' "$work/decode.err" | sed "s/^/$name: /"
echo "$name: $seconds s from the first sample"

n=1
for baud in 1200 9600; do
  cmp -s <(unstamped "$work/live-$n.kiss") "$log" ||
    fail "the $baud bd receiver's recording without its timestamp frames differs from the log"
  n=$((n + 1))
done
without_source() { cut -d, -f2-4,6- "$1"; }
without_reception() { cut -d, -f1-3,5- "$1"; }
cmp -s <(without_source "$work/live.csv") <(without_reception "$work/file.csv") ||
  fail "the merged CSV differs from the file pass: $(diff <(without_reception "$work/file.csv") <(without_source "$work/live.csv") | head -n 5)"
cmp -s "$work/live.txt" "$work/file.txt" || fail "the merged bulletins differ from the file pass"
"$decode" --quiet --no-report --csv "$work/merged.csv" "$work/live.kiss" || fail "the pass over the merged recording failed"
cmp -s <(cut -d, -f2- "$work/live.csv") "$work/merged.csv" ||
  fail "a pass over the merged recording differs from the live CSV"
rows=$(($(wc -l < "$work/live.csv") - 1))
from1200=$(grep -c "^$work/live-1.kiss," "$work/live.csv")
echo "$name: passed: $rows telemetry rows, each once ($from1200 first heard at 1200 bd, $((rows - from1200)) at 9600 bd);" \
  "CSV and bulletins equal the file pass; each receiver's recording is the whole log"
