#!/usr/bin/env bash
# make release: builds the release files into build/release/:
#   pixelnook-<version>-linux-x86_64.tar.gz   the portable per-user installation
#   pixelnook-<version>-linux-x86_64.tar.gz.minisig
#   latest.json                               the release feed
#   pixelnook_<version>_amd64.deb             the desktop program
#   pixelnook-hosting_<version>_amd64.deb     the hosting service
# and checks both packages with lintian.
#
# Settings (environment):
#   RELEASE_KEY       the minisign secret key that signs the archive. Without
#                     one, a key pair is made once in build/release-key/ (fine
#                     for trying the process, not for publishing).
#   RELEASE_URL       where the archive will be published; the feed names
#                     RELEASE_URL/<archive>. Default: the project's release page.
#   RELEASE_NOTES     a file with the release notes for the feed (optional).
# The build's compiled-in update key becomes the key of RELEASE_KEY, so the
# released program accepts the next release signed with it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
out="$build/release"
packaging="$top/packaging"
cd "$top"

say() { echo "release: $*"; }

# --- the signing key ---
key=${RELEASE_KEY:-}
if [[ -z "$key" ]]; then
  key="$build/release-key/pixelnook.key"
  if [[ ! -f "$key" ]]; then
    mkdir -p "$(dirname "$key")"
    minisign -G -W -p "${key%.key}.pub" -s "$key" >/dev/null
    say "made a signing key pair without a password in $(dirname "$key"); set RELEASE_KEY to publish"
  fi
fi
public="$out/signing-key.pub"
mkdir -p "$out"
rm -f "$public"
minisign -R -s "$key" -p "$public" >/dev/null
key_text=$(base64 -w0 "$public")

# --- the programs, with the key compiled in ---
[[ -f ui/package.json ]] && (cd ui && npm run --silent build)
if [[ -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -DPN_UPDATE_KEY="$key_text" >/dev/null
else
  cmake --preset default -DPN_UPDATE_KEY="$key_text" >/dev/null
fi
targets=(pixelnook pnctl pn_http_module pixelnook-hosting)
cmake --build --preset default --target "${targets[@]}"
version=$("$build/pixelnook" --version | awk '{print $2}')
[[ -n "$version" ]] || { say "cannot read the version"; exit 1; }
arch=linux-x86_64
date=$(date -u +%Y-%m-%d)
url=${RELEASE_URL:-https://pixelnook.app/releases/download/v$version}
say "PixelNook $version"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Strips a program into place with the permissions packages give it.
install_program() {
  install -m 0755 "$1" "$2"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$2"
}

# The icons in the sizes desktops ask for.
install_icons() {
  for size in 16 24 32 48 64 128 256 512; do
    mkdir -p "$1/${size}x${size}/apps"
    convert "$top/icons/pixelnook.png" -resize "${size}x${size}" -strip \
      "PNG32:$1/${size}x${size}/apps/pixelnook.png"
    chmod 0644 "$1/${size}x${size}/apps/pixelnook.png"
  done
}

fill() { sed -e "s|@VERSION@|$version|g" -e "s|@DATE@|$date|g" "$1"; }

# --- the portable archive ---
portable="$work/portable/$version"
mkdir -p "$portable/share/applications" "$portable/share/metainfo"
install_program "$build/pixelnook" "$portable/pixelnook"
install_program "$build/pnctl" "$portable/pnctl"
install -m 0644 "$build/libpixelnook-http.so" "$portable/libpixelnook-http.so"
strip --strip-unneeded --remove-section=.comment "$portable/libpixelnook-http.so"
install -m 0755 "$packaging/linux/install.sh" "$portable/install.sh"
install -m 0644 "$packaging/linux/com.pixelnook.app.desktop" "$portable/share/applications/"
fill "$packaging/linux/com.pixelnook.app.metainfo.xml" \
  >"$portable/share/metainfo/com.pixelnook.app.metainfo.xml"
install_icons "$portable/share/icons/hicolor"
install -m 0644 LICENSE "$portable/LICENSE"
archive="pixelnook-$version-$arch.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$(date +%s)" \
  -C "$work/portable" -czf "$out/$archive" "$version"
rm -f "$out/$archive.minisig"
minisign -S -s "$key" -m "$out/$archive" -t "pixelnook $version $arch" >/dev/null
say "$archive signed"

# --- the feed ---
VERSION=$version DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" URL="$url/$archive" ARCH=$arch \
  SIGNATURE="$(base64 -w0 "$out/$archive.minisig")" NOTES_FILE="${RELEASE_NOTES:-}" \
  node -e '
    const fs = require("fs");
    const e = process.env;
    const feed = { version: e.VERSION };
    if (e.NOTES_FILE) feed.notes = fs.readFileSync(e.NOTES_FILE, "utf8").trim();
    feed.pub_date = e.DATE;
    feed.platforms = { [e.ARCH]: { url: e.URL, signature: e.SIGNATURE } };
    fs.writeFileSync(process.argv[1], JSON.stringify(feed, null, 2) + "\n");
  ' "$out/latest.json"
say "latest.json written"

# --- Debian packages ---
# deb_docs ROOT PACKAGE: copyright and changelog, as policy wants them.
deb_docs() {
  local doc="$1/usr/share/doc/$2"
  mkdir -p "$doc"
  install -m 0644 "$packaging/debian/copyright" "$doc/copyright"
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- The PixelNook authors <maintainers@pixelnook.app>  %s\n' \
    "$2" "$version" "$version" "$(date -R)" | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
}

# deb_man ROOT SECTION PAGE
deb_man() {
  mkdir -p "$1/usr/share/man/man$2"
  fill "$packaging/debian/$3.$2" | gzip -9n >"$1/usr/share/man/man$2/$3.$2.gz"
  chmod 0644 "$1/usr/share/man/man$2/$3.$2.gz"
}

# deb_build ROOT PACKAGE BINARIES...: control file with the shared-library
# dependencies of the binaries, md5sums, and the package.
deb_build() {
  local root=$1 package=$2
  shift 2
  mkdir -p "$work/shlibs/debian"
  printf 'Source: pixelnook\n\nPackage: %s\nArchitecture: amd64\n' "$package" >"$work/shlibs/debian/control"
  local depends
  depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${@/#/$root/}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  local size
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  mkdir -p "$root/DEBIAN"
  fill "$packaging/debian/$package.control" | sed -e "s|@DEPENDS@|$depends|" -e "s|@SIZE@|$size|" \
    >"$root/DEBIAN/control"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort |
    xargs md5sum >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}_${version}_amd64.deb" >/dev/null
  say "${package}_${version}_amd64.deb built"
}

app="$work/deb-app"
mkdir -p "$app/usr/lib/pixelnook" "$app/usr/bin" "$app/usr/share/applications" "$app/usr/share/metainfo"
install_program "$build/pixelnook" "$app/usr/lib/pixelnook/pixelnook"
install_program "$build/pnctl" "$app/usr/lib/pixelnook/pnctl"
install -m 0644 "$build/libpixelnook-http.so" "$app/usr/lib/pixelnook/libpixelnook-http.so"
strip --strip-unneeded --remove-section=.comment "$app/usr/lib/pixelnook/libpixelnook-http.so"
# The programs find the network module beside their real file.
ln -s ../lib/pixelnook/pixelnook "$app/usr/bin/pixelnook"
ln -s ../lib/pixelnook/pnctl "$app/usr/bin/pnctl"
install -m 0644 "$packaging/linux/com.pixelnook.app.desktop" "$app/usr/share/applications/"
fill "$packaging/linux/com.pixelnook.app.metainfo.xml" >"$app/usr/share/metainfo/com.pixelnook.app.metainfo.xml"
chmod 0644 "$app/usr/share/metainfo/com.pixelnook.app.metainfo.xml"
install_icons "$app/usr/share/icons/hicolor"
deb_docs "$app" pixelnook
deb_man "$app" 1 pixelnook
deb_man "$app" 1 pnctl
deb_build "$app" pixelnook usr/lib/pixelnook/pixelnook usr/lib/pixelnook/pnctl \
  usr/lib/pixelnook/libpixelnook-http.so

hosting="$work/deb-hosting"
mkdir -p "$hosting/usr/bin" "$hosting/lib/systemd/system" "$hosting/etc" "$hosting/DEBIAN"
install_program "$build/pixelnook-hosting" "$hosting/usr/bin/pixelnook-hosting"
install -m 0644 "$packaging/debian/pixelnook-hosting.service" "$hosting/lib/systemd/system/"
install -m 0644 "$packaging/debian/pixelnook-hosting.conf" "$hosting/etc/pixelnook-hosting.conf"
echo /etc/pixelnook-hosting.conf >"$hosting/DEBIAN/conffiles"
for script in postinst prerm postrm; do
  install -m 0755 "$packaging/debian/pixelnook-hosting.$script" "$hosting/DEBIAN/$script"
done
deb_docs "$hosting" pixelnook-hosting
gzip -9n <"$top/service/README.md" >"$hosting/usr/share/doc/pixelnook-hosting/README.md.gz"
chmod 0644 "$hosting/usr/share/doc/pixelnook-hosting/README.md.gz"
deb_man "$hosting" 8 pixelnook-hosting
chmod 0644 "$hosting/DEBIAN/conffiles"
deb_build "$hosting" pixelnook-hosting usr/bin/pixelnook-hosting

# --- lintian: no errors allowed ---
status=0
for deb in "$out/pixelnook_${version}_amd64.deb" "$out/pixelnook-hosting_${version}_amd64.deb"; do
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)
  [[ -n "$report" ]] && echo "$report" | sed 's/^/  /'
  if grep -q '^E:' <<<"$report"; then
    say "lintian reports errors for $(basename "$deb")"
    status=1
  fi
done
((status == 0)) && say "done: $out"
exit $status
