#!/bin/sh
# Writes the bash completion with the option lists read from the programs' own --help,
# so the completion offers exactly what the programs accept.
#   options_from_help.sh TEMPLATE OUTPUT KORVAN_DECODE [KORVAN_TELEMETRY]
set -e
options() {
  [ -n "$1" ] || return 0
  QT_QPA_PLATFORM=offscreen "$1" --help | grep -oE '(^|[][ ,])--?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[][ ,]//' |
    sort -u | tr '\n' ' ' | sed 's/ $//'
}
decode=$(options "$3")
telemetry=$(options "${4:-}")
sed -e "s/@KORVAN_DECODE_OPTIONS@/$decode/" -e "s/@KORVAN_TELEMETRY_OPTIONS@/$telemetry/" "$1" > "$2"
