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

if ! command -v direwolf > /dev/null 2>&1; then
  echo "SKIPPED: $name: direwolf is not installed (make deps installs it)" >&2
  exit 77
fi

work=$(mktemp -d)
# Stops what this script started and is still running (by the shell's own job table, so a pid
# that ended and was reused elsewhere is never hit).
cleanup() {
  exec 3>&- 2> /dev/null
  local running
  running=$(jobs -pr)
  [ -n "$running" ] && kill $running 2> /dev/null
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAILED: $name: $*" >&2
  for f in direwolf.out decode.err; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -n 20 "$work/$f" >&2; }
  done
  exit 1
}

# Waits up to $1 tenths of a second for the command in the other arguments to succeed.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; ++i)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2> /dev/null; }
size_reached() { [ "$(stat -c %s "$1" 2> /dev/null || echo 0)" -ge "$2" ]; }

log=$work/pass.kiss
"$make_sample" --telemetry "$telemetry" "${special_bytes[@]}" "$log" 2> "$work/make.err" || fail "cannot generate the log"
"$make_sample" --telemetry "$telemetry" "${special_bytes[@]}" --wav "$baud" "$work/pass.wav" 2>> "$work/make.err" ||
  fail "cannot generate the audio"
frames_sent=$(grep -o '[0-9]* frames' "$work/make.err" | head -n 1 | cut -d' ' -f1)
"$decode" --quiet --no-report --csv "$work/file.csv" --bulletins "$work/file.txt" "$log" ||
  fail "the file pass failed"

# direwolf 1.6 takes KISS ports 1024..49151 only (anything else silently becomes 8001), listens
# on every interface and has no option to say otherwise. A random port is tried (no probing: a
# probe would be a stray client on another test's server); a taken one shows as "Bind failed".
mkfifo "$work/audio"
started=0
for attempt in 1 2 3 4 5; do
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 29000))
  printf 'ADEVICE stdin null\nARATE 48000\nCHANNEL 0\nMODEM %s\nKISSPORT %s\nAGWPORT 0\n' "$baud" "$port" \
    > "$work/direwolf.conf"
  direwolf -c "$work/direwolf.conf" -t 0 -q hd < "$work/audio" > "$work/direwolf.out" 2>&1 &
  dw=$!
  exec 3> "$work/audio"  # direwolf's stdin stays open (and silent) until the audio is written
  ready="Ready to accept KISS TCP client application 0 on port $port "
  wait_for 150 grep -q -e "$ready" -e "Bind failed" "$work/direwolf.out"
  if grep -q -e "$ready" "$work/direwolf.out" && ! grep -q "Bind failed" "$work/direwolf.out" && alive "$dw"; then
    started=1
    break
  fi
  exec 3>&-
  kill "$dw" 2> /dev/null
  wait "$dw" 2> /dev/null
done
[ "$started" = 1 ] || fail "direwolf did not open a KISS port"

"$decode" --kiss-tcp "127.0.0.1:$port" --record "$work/live.kiss" --retry 1 --no-report \
  --csv "$work/live.csv" --bulletins "$work/live.txt" > "$work/decode.out" 2> "$work/decode.err" 3>&- &
kd=$!
wait_for 150 grep -q "Attached to KISS TCP client application 0" "$work/direwolf.out" ||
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

frames_heard=$(grep -c '^\[0[].]' "$work/direwolf.out")
summary=$(grep 'bytes recorded' "$work/decode.err")
seconds=$(echo "$end $begin" | awk '{printf "%.1f", $1 - $2}')
echo "$name: $frames_sent frames sent, direwolf decoded $frames_heard, $seconds s from the first sample"
echo "$name: $summary"

# direwolf sends no timestamps, so every frame in the recording comes after a timestamp frame
# of korvan-decode's (command 9, 8 bytes, KISS-escaped); without them it is the log.
perl -0777 -pe 's/\xC0\x09(?:[^\xC0\xDB]|\xDB[\xDC\xDD]){8}\xC0//g' "$work/live.kiss" > "$work/unstamped.kiss"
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
