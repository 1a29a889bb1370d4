#!/bin/sh
# The strip CPack runs on the package's programs: as Debian's own packaging strips them, the
# compiler's .comment and .note sections go too.
exec strip --remove-section=.comment --remove-section=.note "$@"
