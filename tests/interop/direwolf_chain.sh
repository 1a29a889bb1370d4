#!/usr/bin/env bash
# Our generated audio through a real soundcard TNC into live decoding:
#   korvan-make-sample --wav BAUD | direwolf (audio on stdin, KISS TCP on 127.0.0.1:PORT)
#   -> korvan-decode --kiss-tcp --record --csv
# and the live CSV, bulletins and recording must equal a file pass over the same frames (the
# recording and the CSV also hold the reception times korvan-decode adds, as direwolf sends none).
#
# usage: direwolf_chain.sh KORVAN_MAKE_SAMPLE KORVAN_DECODE BAUD [TELEMETRY_FRAMES]
# Exit 0 passed, 1 failed, 77 skipped (no direwolf).
set -u

make_sample=$1
decode=$2
baud=$3
telemetry=${4:-100}
name="interop $baud bd"

# Readings of 0, 10, 13 and the KISS specials, and bulletins with CR LF, on top of the ordinary
# mix: the log is raw KISS (.kiss), as the live stream is, so both passes must keep every one.
special_bytes=(--special-bytes)

logs="direwolf-$baud.out decode.err"
source "$(dirname "$0")/direwolf_common.sh"
size_reached() { [ "$(stat -c %s "$1" 2> /dev/null || echo 0)" -ge "$2" ]; }

log=$work/pass.kiss
"$make_sample" --telemetry "$telemetry" "${special_bytes[@]}" "$log" 2> "$work/make.err" || fail "cannot generate the log"
"$make_sample" --telemetry "$telemetry" "${special_bytes[@]}" --wav "$baud" "$work/pass.wav" 2>> "$work/make.err" ||
  fail "cannot generate the audio"
frames_sent=$(grep -o '[0-9]* frames' "$work/make.err" | head -n 1 | cut -d' ' -f1)
"$decode" --quiet --no-report --csv "$work/file.csv" --bulletins "$work/file.txt" "$log" ||
  fail "the file pass failed"

start_direwolf "$baud" 3 "$baud" || fail "direwolf did not open a KISS port"
port=$dw_port
dw=$dw_pid

"$decode" --kiss-tcp "127.0.0.1:$port" --record "$work/live.kiss" --retry 1 --no-report \
  --csv "$work/live.csv" --bulletins "$work/live.txt" > "$work/decode.out" 2> "$work/decode.err" 3>&- &
kd=$!
wait_for 150 grep -q "Attached to KISS TCP client application 0" "$work/direwolf-$baud.out" ||
  fail "korvan-decode did not connect to direwolf"

begin=$(date +%s.%N)
timeout 120 cat "$work/pass.wav" >&3 || fail "direwolf stopped reading the audio"
exec 3>&-
wait_for 600 eval '! alive '"$dw" || fail "direwolf did not finish the audio"
# Whatever direwolf decoded is on its way; the recording grows to the log's size if nothing was lost.
wait_for 100 size_reached "$work/live.kiss" "$(stat -c %s "$log")"
end=$(date +%s.%N)
kill -INT "$kd"
wait_for 100 eval '! alive '"$kd" || fail "korvan-decode did not stop on SIGINT"
wait "$kd" || fail "korvan-decode failed"

frames_heard=$(grep -c '^\[0[].]' "$work/direwolf-$baud.out")
summary=$(grep 'bytes recorded' "$work/decode.err")
seconds=$(echo "$end $begin" | awk '{printf "%.1f", $1 - $2}')
echo "$name: $frames_sent frames sent, direwolf decoded $frames_heard, $seconds s from the first sample"
echo "$name: $summary"

# direwolf sends no timestamps, so every frame in the recording comes after a timestamp frame
# of korvan-decode's (command 9, 8 bytes, KISS-escaped); without them it is the log.
unstamped "$work/live.kiss" > "$work/unstamped.kiss"
cmp -s "$work/unstamped.kiss" "$log" ||
  fail "the recording without its timestamp frames differs from the log ($(cmp "$work/unstamped.kiss" "$log" 2>&1))"
stamps=$(grep -o '[0-9]* of them added' "$work/decode.err" | cut -d' ' -f1)
[ "$stamps" = "$frames_sent" ] || fail "$frames_sent frames sent, but ${stamps:-no} timestamp frames added"
# A file pass over the recording gives the live CSV, reception times included; the generated log
# has no reception times, and otherwise the same rows.
"$decode" --quiet --no-report --csv "$work/recording.csv" "$work/live.kiss" || fail "the pass over the recording failed"
cmp -s "$work/live.csv" "$work/recording.csv" ||
  fail "the live CSV differs from a pass over the recording: $(diff "$work/recording.csv" "$work/live.csv" | head -n 5)"
without_reception() { cut -d, -f1-3,5- "$1"; }
cmp -s <(without_reception "$work/live.csv") <(without_reception "$work/file.csv") ||
  fail "the live CSV differs from the file pass: $(diff <(without_reception "$work/file.csv") <(without_reception "$work/live.csv") | head -n 5)"
[ -z "$(cut -d, -f4 "$work/live.csv" | tail -n +2 | grep -v '^20[0-9][0-9]-')" ] ||
  fail "a live CSV row has no reception time"
cmp -s "$work/live.txt" "$work/file.txt" || fail "the live bulletins differ from the file pass"
rows=$(($(wc -l < "$work/live.csv") - 1))
echo "$name: passed: recording equals the log but for $stamps timestamp frames; CSV ($rows telemetry rows, each with"\
  "its reception time) equals a pass over the recording, and the file pass but for those times; bulletins equal"
