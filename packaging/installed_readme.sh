#!/bin/sh
# Writes the README as installed: its links name files of the source tree (docs/WINDOW.md,
# LICENSE, interop/korvan-1.yml), which the package installs elsewhere (docs/ beside the README,
# LICENSE as copyright, the satellite file under share/).
#   installed_readme.sh README OUTPUT SATELLITE_FILE_FROM_THE_README
set -e
sed -e 's#\[`docs/#[`#g' -e 's#](docs/#](#g' \
    -e 's#\[`LICENSE`\](LICENSE)#[`copyright`](copyright)#g' \
    -e "s#\[\`interop/korvan-1.yml\`\](interop/korvan-1.yml)#[\`korvan-1.yml\`]($3)#g" "$1" > "$2"
