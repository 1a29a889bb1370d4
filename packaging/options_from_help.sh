#!/bin/sh
# Writes the bash completion with the option lists read from the programs' own --help, so the
# completion offers exactly what the programs accept: the options that begin a help entry
# ("  -q, --quiet ...", "      --csv FILE ...", "  --seed S ..."), never a word of the prose.
#   options_from_help.sh TEMPLATE OUTPUT KORVAN_DECODE KORVAN_MAKE_SAMPLE [KORVAN_TELEMETRY]
#   options_from_help.sh --list PROGRAM     (the options, one a line)
set -e
options() {
  [ -n "$1" ] || return 0
  QT_QPA_PLATFORM=offscreen "$1" --help | awk '
    /^  -|^      -/ {
      entry = $0
      sub(/^ +/, "", entry)
      sub(/  .*/, "", entry)  # the description starts after two blanks
      n = split(entry, words, /[ ,]+/)
      for (i = 1; i <= n; i++) if (words[i] ~ /^--?[a-zA-Z][a-zA-Z0-9-]*$/) print words[i]
    }' | sort -u
}
if [ "$1" = --list ]; then
  options "$2"
  exit 0
fi
line() { options "$1" | tr '\n' ' ' | sed 's/ $//'; }
decode=$(line "$3")
sample=$(line "$4")
telemetry=$(line "${5:-}")
sed -e "s/@KORVAN_DECODE_OPTIONS@/$decode/" -e "s/@KORVAN_MAKE_SAMPLE_OPTIONS@/$sample/" \
    -e "s/@KORVAN_TELEMETRY_OPTIONS@/$telemetry/" "$1" > "$2"
