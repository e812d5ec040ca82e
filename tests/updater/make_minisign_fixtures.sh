#!/usr/bin/env bash
# Keys and signatures for the signature tests of the Windows build, made with
# the minisign program on the build machine (the test programs run under wine
# and cannot run it): the key pairs "release" and "other" without a password,
# the package the tests sign (27 bytes, the last a zero), and each key's prehashed and legacy signature of
# it with the tests' trusted comment.
#
#   make_minisign_fixtures.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
printf 'package bytes \000\001\002 and more\000' >"$out/package.tar.gz"
for name in release other; do
  minisign -G -f -W -p "$out/$name.pub" -s "$out/$name.key" >/dev/null </dev/null
  minisign -S -s "$out/$name.key" -m "$out/package.tar.gz" -x "$out/$name-prehashed.minisig" \
    -t "pixelnook test release" >/dev/null </dev/null
  minisign -S -l -s "$out/$name.key" -m "$out/package.tar.gz" -x "$out/$name-legacy.minisig" \
    -t "pixelnook test release" >/dev/null </dev/null
done
