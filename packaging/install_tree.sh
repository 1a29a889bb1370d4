#!/bin/bash
# make install and make uninstall.
#   install_tree.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]
# install copies what the build installs under DESTDIR/PREFIX and keeps, beside CMake's list of
# the files, the list of folders it had to make; uninstall removes those files, then those folders
# as far as they are empty. Without DESTDIR (a real install) both update the MIME, desktop and
# icon databases, so that *.kss and *.kiss open in the window on a double-click.
set -euo pipefail
action=$1 build=$2 prefix=$3 destdir=${4:-}
manifest=$build/install_manifest.txt
made=$build/install_folders.txt
root=$destdir$prefix

update_databases() {
  [ -z "$destdir" ] || return 0
  if command -v update-mime-database > /dev/null && [ -d "$root/share/mime/packages" ]; then
    update-mime-database "$root/share/mime"
  fi
  if command -v update-desktop-database > /dev/null && [ -d "$root/share/applications" ]; then
    update-desktop-database -q "$root/share/applications"
  fi
  if command -v gtk-update-icon-cache > /dev/null && [ -f "$root/share/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t "$root/share/icons/hicolor" || true
  fi
}

case $action in
  install)
    # Which folders the install will make: those of a trial install that are not there yet.
    trial=$(mktemp -d)
    trap 'rm -rf "$trial"' EXIT
    DESTDIR=$trial cmake --install "$build" --prefix "$prefix" > /dev/null
    (cd "$trial" && find . -mindepth 1 -type d -printf '%P\n') | while read -r folder; do
      [ -e "$destdir/$folder" ] || echo "$destdir/$folder"
    done | sort -r > "$made.new"
    # Folders made by an earlier install that is still in place stay on the list.
    [ -f "$made" ] && sort -ru "$made" "$made.new" -o "$made.new"
    mv "$made.new" "$made"
    DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
    update_databases
    ;;
  uninstall)
    [ -f "$manifest" ] || { echo "Nothing to uninstall: $manifest is missing." >&2; exit 1; }
    xargs -d '\n' rm -f -- < "$manifest"
    # The databases of the folders that stay, without our file types; then the folders we made.
    update_databases
    if [ -f "$made" ]; then
      while read -r folder; do
        [ -d "$folder" ] || continue
        # A folder we made that holds nothing but what the database updates wrote goes too.
        case $folder in
          */share/mime) [ -d "$folder/packages" ] || find "$folder" -mindepth 1 -delete ;;
          */share/applications)
            [ -n "$(find "$folder" -name '*.desktop' -print -quit)" ] || rm -f "$folder/mimeinfo.cache" ;;
          */share/icons/hicolor)
            [ -n "$(find "$folder" -mindepth 2 -type f -print -quit)" ] || rm -f "$folder/icon-theme.cache" ;;
        esac
        rmdir --ignore-fail-on-non-empty "$folder"
      done < "$made"
      rm -f "$made"
    fi
    rm -f "$manifest"
    ;;
  *) echo "usage: install_tree.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]" >&2; exit 2 ;;
esac
