#!/bin/bash
# Installs the build into a scratch DESTDIR and checks what a desktop gets: the file list,
# valid desktop entry, file types and AppStream data, man pages and completion that offer
# exactly the options --help lists (whole names with blanks), and installed programs that run;
# then make install's way without DESTDIR into a scratch PREFIX, which updates the MIME and
# desktop databases, and make uninstall's, which leaves nothing behind.
#   install_test.sh BUILD_DIR SOURCE_DIR WITH_UI(ON|OFF) VERSION_TEXT
set -euo pipefail
build=$1 source=$2 with_ui=$3 version=$4

scratch=$(mktemp -d)
# The lists a real make install keeps in the build folder survive this test's installs.
mkdir "$scratch/kept"
for list in install_manifest.txt install_folders.txt; do [ ! -f "$build/$list" ] || cp "$build/$list" "$scratch/kept/"; done
restore() {
  rm -f "$build/install_manifest.txt" "$build/install_folders.txt"
  cp "$scratch"/kept/* "$build/" 2>/dev/null || true
  rm -rf "$scratch"
}
trap restore EXIT
root=$scratch/root
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr > "$scratch/install.log"

expected=(
  usr/bin/korvan-decode
  usr/bin/korvan-make-sample
  usr/share/bash-completion/completions/korvan-decode
  usr/share/bash-completion/completions/korvan-make-sample
  usr/share/doc/korvan-telemetry/README.md
  usr/share/doc/korvan-telemetry/changelog.gz
  usr/share/doc/korvan-telemetry/copyright
  usr/share/doc/korvan-telemetry/examples/korvan-station.service
  usr/share/korvan-telemetry/korvan-1.yml
  usr/share/man/man1/korvan-decode.1.gz
  usr/share/man/man1/korvan-make-sample.1.gz
)
for doc in "$source"/docs/*.md "$source"/docs/*.png; do expected+=("usr/share/doc/korvan-telemetry/$(basename "$doc")"); done
if [ "$with_ui" = ON ]; then
  expected+=(
    usr/bin/korvan-telemetry
    usr/share/applications/korvan-telemetry.desktop
    usr/share/bash-completion/completions/korvan-telemetry
    usr/share/icons/hicolor/128x128/apps/korvan-telemetry.png
    usr/share/icons/hicolor/48x48/apps/korvan-telemetry.png
    usr/share/icons/hicolor/scalable/apps/korvan-telemetry.svg
    usr/share/man/man1/korvan-telemetry.1.gz
    usr/share/metainfo/org.korvan.telemetry.metainfo.xml
    usr/share/mime/packages/korvan-telemetry.xml
  )
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) \
  || fail "installed files differ from the expected list (< expected, > installed)"

# Every link of the installed README and docs (to a file, not a web page or an anchor) resolves
# in the installed tree.
docdir=$root/usr/share/doc/korvan-telemetry
for doc in "$docdir"/*.md; do
  while read -r target; do
    [ -e "$docdir/$target" ] || fail "$(basename "$doc") links to $target, which is not installed"
  done < <(grep -oE '\]\([^)#]+\)' "$doc" | sed 's/^](//; s/)$//' | grep -vE '^[a-z]+:' || true)
done
grep -qF '](WINDOW.md)' "$docdir/README.md" || fail "the installed README does not link to WINDOW.md"

# Installed programs run from their new place.
bin=$root/usr/bin
"$bin/korvan-decode" --version | grep -qF "$version" || fail "korvan-decode --version does not say $version"
"$bin/korvan-decode" --no-report --quiet --csv "$scratch/installed.csv" "$source/samples/sample-pass.kss"
"$build/cli/korvan-decode" --no-report --quiet --csv "$scratch/built.csv" "$source/samples/sample-pass.kss"
[ "$(wc -l < "$scratch/installed.csv")" -gt 1 ] || fail "the installed decoder wrote no telemetry rows"
cmp -s "$scratch/installed.csv" "$scratch/built.csv" || fail "installed and built decoder disagree on the sample"

# The station's systemd unit: systemd takes it as it is (pointed at the installed decoder), and
# the decoder takes its command line: it starts the session in the working folder, and SIGTERM
# ends it with exit status 0.
unit=$root/usr/share/doc/korvan-telemetry/examples/korvan-station.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == /usr/bin/korvan-decode\ * ]] || fail "the station's unit does not start /usr/bin/korvan-decode: $exec_start"
if command -v systemd-analyze > /dev/null; then
  sed "s#^ExecStart=/usr/bin/#ExecStart=$bin/#" "$unit" > "$scratch/korvan-station.service"
  verified=$(cd "$scratch" && systemd-analyze verify --man=no ./korvan-station.service 2>&1) \
    || fail "systemd-analyze verify refuses the station's unit: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify warns about the station's unit: $verified"
else
  echo "systemd-analyze is missing: the station's unit is not verified"
fi
mkdir "$scratch/station-state"
read -ra station_args <<< "${exec_start#/usr/bin/korvan-decode }"
(cd "$scratch/station-state" && exec "$bin/korvan-decode" "${station_args[@]}") 2> "$scratch/station.log" &
station=$!
while [ ! -e "$scratch/station-state/station.kiss" ] && kill -0 "$station" 2> /dev/null; do sleep 0.1; done
kill -TERM "$station" 2> /dev/null || true
status=0 && wait "$station" || status=$?
[ "$status" -eq 0 ] || fail "korvan-decode with the station unit's options ended with $status: $(cat "$scratch/station.log")"
[ -e "$scratch/station-state/station.kiss" ] || fail "the station unit's session made no recording"

# The options that begin a help entry ("  -q, --quiet", "      --csv FILE"), not words of its prose.
options_of_help() { sh "$source/packaging/options_from_help.sh" --list "$1"; }
options_of_man() { zcat "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g' | grep -oE '(^|[][ ,])--?[a-zA-Z][a-zA-Z0-9-]*' \
                   | sed 's/^[][ ,]//' | sort -u; }
# What the installed completion of program offers for the words after it, one a line.
complete_words() {
  local program=$1; shift
  bash -c 'compopt() { :; }; source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "_${1//-/_}"; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$root/usr/share/bash-completion/completions/$program" "$program" "$@" | sort -u
}

programs=(korvan-decode korvan-make-sample)
[ "$with_ui" = ON ] && programs+=(korvan-telemetry)
for program in "${programs[@]}"; do
  export QT_QPA_PLATFORM=offscreen
  help=$(options_of_help "$bin/$program")
  [ -n "$help" ] || fail "$program --help lists no options"
  missing=$(comm -23 <(echo "$help") <(options_of_man "$root/usr/share/man/man1/$program.1.gz"))
  [ -z "$missing" ] || fail "$program(1) lacks options of $program --help: $missing"
  diff <(echo "$help") <(complete_words "$program" -) \
    || fail "the bash completion of $program and its --help list different options (< help, > completion)"
  "$bin/$program" --version | grep -qF "$version" || fail "$program --version does not say $version"
done
# help2man makes an option it cannot tell from its description (one blank between them, or a
# description on a line of its own indented too little) a hanging paragraph (.HP) that runs the
# two together: "--passes N GAP passes of N ...".
for program in "${programs[@]}"; do
  run_together=$(zcat "$root/usr/share/man/man1/$program.1.gz" | grep -A1 '^\.HP' | grep -v '^\.HP\|^--$' || true)
  [ -z "$run_together" ] || fail "$program(1) runs options together with their descriptions: $run_together"
done
zcat "$root/usr/share/man/man1/korvan-decode.1.gz" | grep -q '^\.SH SYNOPSIS' || fail "korvan-decode(1) has no SYNOPSIS"
for section in 'EXIT STATUS' FILES EXAMPLES; do
  zcat "$root/usr/share/man/man1/korvan-decode.1.gz" | grep -q "^\.SH \"*$section" || fail "korvan-decode(1) has no $section"
done

# A LOG argument completes to KISS logs (any case) and folders only, names with blanks whole; an
# output's name, to anything but a log; the recording's, to raw KISS logs.
mkdir -p "$scratch/logs/sub" && touch "$scratch/logs/"{pass.kss,raw.kiss,OLD.KSS,"my pass.kss",notes.txt,out.csv}
check_completion() {
  local expected=$1; shift
  local got; got=$(cd "$scratch/logs" && complete_words korvan-decode "$@")
  [ "$got" = "$(printf "$expected" | sort)" ] || fail "completion of korvan-decode $* offered: $got"
}
check_completion 'pass.kss\nraw.kiss\nOLD.KSS\nmy pass.kss\nsub' ""
check_completion 'my pass.kss' "my"
check_completion 'notes.txt\nout.csv\nsub' --csv ""
check_completion 'raw.kiss\nsub' --kiss-tcp h --record ""

# An archive's place completes to archives (*.db, *.sqlite) and folders, the spool to *.spool
# and folders, a serial TNC to the serial devices there are.
mkdir -p "$scratch/station/sub" && touch "$scratch/station/"{history.db,NET.SQLITE,pass.kss,forward.spool,notes.txt}
check_station() {
  local expected=$1 program=$2; shift 2
  local got; got=$(cd "$scratch/station" && complete_words "$program" "$@")
  [ "$got" = "$(printf "$expected" | sort)" ] || fail "completion of $program $* offered: $got"
}
check_station 'history.db\nNET.SQLITE\nsub' korvan-decode --archive ""
check_station 'history.db\nNET.SQLITE\nsub' korvan-decode --archive history.db --copy-to ""
check_station 'forward.spool\nsub' korvan-decode --forward http://h --spool ""
serial=$(shopt -s nullglob; printf '%s\n' /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/rfcomm* | sort)
[ "$(complete_words korvan-decode --kiss-serial "")" = "$serial" ] \
  || fail "completion of korvan-decode --kiss-serial offered: $(complete_words korvan-decode --kiss-serial "")"
[ -z "$(complete_words korvan-decode --kiss-serial /dev/nu)" ] || fail "--kiss-serial completes /dev/null"

if [ "$with_ui" = ON ]; then
  check_station 'history.db\nNET.SQLITE\nsub' korvan-telemetry --history ""
  check_station 'pass.kss\nsub' korvan-telemetry ""

  # korvan-telemetry(1): its DESCRIPTION is the page's own (not the window title --help opens
  # with, a stray line), and its menus include View > History....
  telemetry_man=$(zcat "$root/usr/share/man/man1/korvan-telemetry.1.gz")
  description=$(awk '/^\.SH DESCRIPTION/ { on = 1; next } /^\.SH/ { on = 0 } on' <<< "$telemetry_man")
  ! grep -qx 'KORVAN Telemetry Decoder' <<< "$description" || fail "korvan-telemetry(1)'s DESCRIPTION has a stray line"
  grep -q '^\.B View > History' <<< "$telemetry_man" || fail "korvan-telemetry(1) lacks View > History..."

  desktop-file-validate "$root/usr/share/applications/korvan-telemetry.desktop" | grep -v ': hint: ' \
    && fail "desktop entry has errors or warnings" || true
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.korvan.telemetry.metainfo.xml" > "$scratch/as.log" \
    || { cat "$scratch/as.log"; fail "AppStream metainfo does not validate"; }
  # The file types: the MIME database built from our XML knows *.kss and *.kiss.
  update-mime-database "$root/usr/share/mime" > /dev/null 2>&1
  grep -q 'application/x-korvan-kiss-log:\*\.kss' "$root/usr/share/mime/globs" || fail "*.kss is not a known file type"
  grep -q 'application/x-korvan-raw-kiss:\*\.kiss' "$root/usr/share/mime/globs" || fail "*.kiss is not a known file type"
  grep -q '^MimeType=.*application/x-korvan-raw-kiss;' "$root/usr/share/applications/korvan-telemetry.desktop" \
    || fail "the window does not open *.kiss"

  # make install without DESTDIR, into a PREFIX of its own: the databases know our types; make
  # uninstall then removes every file and folder it made.
  prefix=$scratch/prefix
  mkdir "$prefix"
  bash "$source/packaging/install_tree.sh" install "$build" "$prefix" > "$scratch/real-install.log"
  grep -q 'application/x-korvan-raw-kiss:\*\.kiss' "$prefix/share/mime/globs" || fail "install left the MIME database as it was"
  grep -q 'application/x-korvan-kiss-log=korvan-telemetry.desktop' "$prefix/share/applications/mimeinfo.cache" \
    || fail "install left the desktop database as it was"
  bash "$source/packaging/install_tree.sh" uninstall "$build" "$prefix"
  left=$(find "$prefix" -mindepth 1)
  [ -z "$left" ] || fail "uninstall left: $left"
fi
echo "install test passed: ${#expected[@]} files"
