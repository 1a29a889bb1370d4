#!/bin/bash
# Installs the build into a scratch DESTDIR and checks what a desktop gets: the file list,
# valid desktop entry, file type and AppStream data, man pages and completion that offer
# exactly the options --help lists, and installed programs that run.
#   install_test.sh BUILD_DIR SOURCE_DIR WITH_UI(ON|OFF) VERSION_TEXT
set -euo pipefail
build=$1 source=$2 with_ui=$3 version=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr > "$scratch/install.log"

expected=(
  usr/bin/korvan-decode
  usr/share/bash-completion/completions/korvan-decode
  usr/share/doc/korvan-telemetry/changelog.gz
  usr/share/doc/korvan-telemetry/copyright
  usr/share/man/man1/korvan-decode.1.gz
)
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

# Installed programs run from their new place.
bin=$root/usr/bin
"$bin/korvan-decode" --version | grep -qF "$version" || fail "korvan-decode --version does not say $version"
"$bin/korvan-decode" --no-report --quiet --csv "$scratch/installed.csv" "$source/samples/sample-pass.kss"
"$build/cli/korvan-decode" --no-report --quiet --csv "$scratch/built.csv" "$source/samples/sample-pass.kss"
[ "$(wc -l < "$scratch/installed.csv")" -gt 1 ] || fail "the installed decoder wrote no telemetry rows"
cmp -s "$scratch/installed.csv" "$scratch/built.csv" || fail "installed and built decoder disagree on the sample"

options_of_help() { "$1" --help | grep -oE '(^|[][ ,])--?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[][ ,]//' | sort -u; }
options_of_man() { zcat "$1" | sed 's/\\-/-/g; s/\\f[BIRP]//g' | grep -oE '(^|[][ ,])--?[a-zA-Z][a-zA-Z0-9-]*' \
                   | sed 's/^[][ ,]//' | sort -u; }
completion_of() {
  # Asks the installed completion what it offers after a lone "-".
  bash -c 'shopt -s extglob; compopt() { :; }; source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1; "$3"; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$root/usr/share/bash-completion/completions/$1" "$1" "$2" | sort -u
}

programs=(korvan-decode)
[ "$with_ui" = ON ] && programs+=(korvan-telemetry)
for program in "${programs[@]}"; do
  export QT_QPA_PLATFORM=offscreen
  help=$(options_of_help "$bin/$program")
  [ -n "$help" ] || fail "$program --help lists no options"
  diff <(echo "$help") <(options_of_man "$root/usr/share/man/man1/$program.1.gz") \
    || fail "$program(1) and $program --help list different options (< help, > man)"
  diff <(echo "$help") <(completion_of "$program" "_${program//-/_}") \
    || fail "the bash completion of $program and its --help list different options (< help, > completion)"
  "$bin/$program" --version | grep -qF "$version" || fail "$program --version does not say $version"
done

# A LOG argument completes to KISS logs and folders only.
mkdir -p "$scratch/logs/sub" && touch "$scratch/logs/pass.kss" "$scratch/logs/raw.kiss" "$scratch/logs/notes.txt"
logs=$(cd "$scratch/logs" && bash -c 'shopt -s extglob; compopt() { :; }; source "$1"; COMP_WORDS=(korvan-decode ""); COMP_CWORD=1; _korvan_decode; printf "%s\n" "${COMPREPLY[@]}"' \
  _ "$root/usr/share/bash-completion/completions/korvan-decode" | sort)
[ "$logs" = "$(printf 'pass.kss\nraw.kiss\nsub')" ] || fail "LOG completion offered: $logs"

if [ "$with_ui" = ON ]; then
  desktop-file-validate "$root/usr/share/applications/korvan-telemetry.desktop" | grep -v ': hint: ' \
    && fail "desktop entry has errors or warnings" || true
  appstreamcli validate --no-net "$root/usr/share/metainfo/org.korvan.telemetry.metainfo.xml" > "$scratch/as.log" \
    || { cat "$scratch/as.log"; fail "AppStream metainfo does not validate"; }
  # The file type: the MIME database built from our XML knows *.kss.
  update-mime-database "$root/usr/share/mime" > /dev/null 2>&1
  grep -q 'application/x-korvan-kiss-log:\*\.kss' "$root/usr/share/mime/globs" || fail "*.kss is not a known file type"
fi
echo "install test passed: ${#expected[@]} files"
