#!/bin/bash
# The Debian package on this machine: lintian finds no error, apt installs it with its
# computed dependencies, the installed programs run, the menu entry, icon, file type and man
# pages are in place, and apt removes it without leaving a file behind.
#   deb_test.sh DEB_BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

debs=("$build"/korvan-telemetry_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build, found: ${debs[*]}"
deb=$(readlink -f "${debs[0]}")
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

echo "lintian -I --pedantic:"
lintian -I --pedantic --tag-display-limit 0 "$deb" | tee "$build/lintian.log" || true
grep -q '^E: ' "$build/lintian.log" && fail "lintian reports errors"
grep -q 'hardening' "$build/lintian.log" && fail "lintian finds hardening flags missing"

sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > /dev/null
for f in /usr/bin/korvan-decode /usr/bin/korvan-telemetry /usr/bin/korvan-make-sample \
         /usr/share/applications/korvan-telemetry.desktop \
         /usr/share/icons/hicolor/scalable/apps/korvan-telemetry.svg /usr/share/mime/packages/korvan-telemetry.xml \
         /usr/share/man/man1/korvan-decode.1.gz /usr/share/man/man1/korvan-telemetry.1.gz \
         /usr/share/man/man1/korvan-make-sample.1.gz /usr/share/korvan-telemetry/korvan-1.yml \
         /usr/share/doc/korvan-telemetry/README.md /usr/share/doc/korvan-telemetry/INTEROP.md \
         /usr/share/doc/korvan-telemetry/ARCHIVE.md /usr/share/metainfo/org.korvan.telemetry.metainfo.xml; do
  [ -e "$f" ] || fail "$f is not installed"
done
# The package's triggers have made *.kss and *.kiss known to the system.
grep -q 'application/x-korvan-kiss-log:\*\.kss' /usr/share/mime/globs || fail "*.kss is not a known file type after install"
grep -q 'application/x-korvan-raw-kiss:\*\.kiss' /usr/share/mime/globs || fail "*.kiss is not a known file type after install"
# The installed completion keeps a name with a blank whole.
blank=$(mktemp -d); touch "$blank/my pass.kss" "$blank/notes.txt"
completed=$(cd "$blank" && bash -c 'compopt() { :; }; source /usr/share/bash-completion/completions/korvan-decode;
  COMP_WORDS=(korvan-decode my); COMP_CWORD=1; _korvan_decode; printf "%s\n" "${COMPREPLY[@]}"')
rm -rf "$blank"
[ "$completed" = "my pass.kss" ] || fail "completing 'my' offered: $completed"
korvan-decode --version
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
korvan-decode --report "$scratch/sample.tlm" "$source/samples/sample-pass.kss"
[ -s "$scratch/sample.tlm" ] || fail "the installed decoder wrote no report"
QT_QPA_PLATFORM=offscreen korvan-telemetry --version

files=$(dpkg -L korvan-telemetry | while read -r f; do [ -f "$f" ] && echo "$f"; done)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq korvan-telemetry > /dev/null
dpkg -s korvan-telemetry 2>/dev/null | grep -q '^Status: install ok' && fail "still installed after removal"
for f in $files; do [ ! -e "$f" ] || fail "$f is left after removal"; done
echo "deb test passed: $(echo "$files" | wc -l) files installed and removed"
