# Shared by the direwolf interop scripts (sourced, after they set $name): the skip when direwolf
# is missing, a work folder cleaned up with everything started, and direwolf on a free port.
# `fail` shows the tails of the files named in $logs (relative to $work).

if ! command -v direwolf > /dev/null 2>&1; then
  echo "SKIPPED: $name: direwolf is not installed (make deps installs it)" >&2
  exit 77
fi

work=$(mktemp -d)
# Stops what the script started and is still running (by the shell's own job table, so a pid
# that ended and was reused elsewhere is never hit).
cleanup() {
  exec 3>&- 4>&- 2> /dev/null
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
  for f in $logs; do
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

# The recording without the timestamp frames korvan-decode put in (command 9, 8 bytes, escaped).
unstamped() { perl -0777 -pe 's/\xC0\x09(?:[^\xC0\xDB]|\xDB[\xDC\xDD]){8}\xC0//g' "$1"; }

# start_direwolf BAUD FD TAG: direwolf demodulating BAUD bd audio from the named pipe
# $work/audio-TAG, which descriptor FD keeps open (and silent) until the audio is written; its
# output in $work/direwolf-TAG.out. Sets dw_port and dw_pid.
# direwolf 1.6 takes KISS ports 1024..49151 only (anything else silently becomes 8001), listens
# on every interface and has no option to say otherwise. A random port is tried (no probing: a
# probe would be a stray client on another test's server); a taken one shows as "Bind failed".
start_direwolf() {
  local baud=$1 fd=$2 tag=$3
  mkfifo "$work/audio-$tag"
  for attempt in 1 2 3 4 5; do
    dw_port=$((20000 + (RANDOM * 32768 + RANDOM) % 29000))
    printf 'ADEVICE stdin null\nARATE 48000\nCHANNEL 0\nMODEM %s\nKISSPORT %s\nAGWPORT 0\n' "$baud" "$dw_port" \
      > "$work/direwolf-$tag.conf"
    direwolf -c "$work/direwolf-$tag.conf" -t 0 -q hd < "$work/audio-$tag" > "$work/direwolf-$tag.out" 2>&1 &
    dw_pid=$!
    eval "exec $fd> \"$work/audio-$tag\""
    local ready="Ready to accept KISS TCP client application 0 on port $dw_port "
    wait_for 150 grep -q -e "$ready" -e "Bind failed" "$work/direwolf-$tag.out"
    if grep -q -e "$ready" "$work/direwolf-$tag.out" && ! grep -q "Bind failed" "$work/direwolf-$tag.out" &&
      alive "$dw_pid"; then
      return 0
    fi
    eval "exec $fd>&-"
    kill "$dw_pid" 2> /dev/null
    wait "$dw_pid" 2> /dev/null
  done
  return 1
}
