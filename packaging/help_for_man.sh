#!/bin/sh
# help2man runs this in place of the program named by KORVAN_MAN_PROGRAM: its --help, with the
# "Exit status:" heading marked so that help2man makes it a section of its own (EXIT STATUS),
# not a sub-section of OPTIONS.
set -e
"$KORVAN_MAN_PROGRAM" "$@" > "${TMPDIR:-/tmp}/korvan-help.$$"
sed 's/^Exit status:$/*Exit status*/' "${TMPDIR:-/tmp}/korvan-help.$$"
rm -f "${TMPDIR:-/tmp}/korvan-help.$$"
