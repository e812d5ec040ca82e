#!/bin/sh
# Installs this copy of PixelNook for the current user: the folder goes to
# ~/.local/lib/pixelnook/<version>, the link ~/.local/lib/pixelnook/current
# names it, and the menu entry and icons start the program through the link,
# so that the program can later update itself in place. Run it from the
# unpacked archive: ./install.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
version=$(basename "$here")
root="$HOME/.local/lib/pixelnook"
data="${XDG_DATA_HOME:-$HOME/.local/share}"

case "$version" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) echo "install.sh: run me from the unpacked release folder (named after its version)" >&2; exit 1 ;;
esac

mkdir -p "$root"
if [ "$here" != "$root/$version" ]; then
  rm -rf "$root/.copying-$version"
  cp -R "$here" "$root/.copying-$version"
  rm -rf "$root/$version"
  mv "$root/.copying-$version" "$root/$version"
fi
# The link moves in one step: a rename over the old one.
rm -f "$root/.current.new"
ln -s "$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"

mkdir -p "$data/applications"
sed "s|^Exec=.*|Exec=\"$root/current/pixelnook\"|" \
  "$here/share/applications/com.pixelnook.app.desktop" >"$data/applications/com.pixelnook.app.desktop"
mkdir -p "$data/icons"
cp -R "$here/share/icons/hicolor" "$data/icons/"
echo "PixelNook $version is installed. Start it from the menu or with $root/current/pixelnook"
