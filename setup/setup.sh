#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent and
# quick when everything is already there. Runs as root on Debian 12.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

mapfile -t wanted < <(grep -v '^\s*#' "$here/apt-packages.txt" | sed 's/\s*$//' | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of one folder, reinstalled only when its lock file changed.
npm_install() {
  local folder=$top/$1 what=$2
  [[ -f "$folder/package-lock.json" ]] || return 0
  local stamp=$folder/node_modules/.pixelnook-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s "$stamp" "$folder/package-lock.json"; then
    echo "setup: installing $what"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$folder/package-lock.json" "$stamp"
  fi
}
npm_install ui "front-end packages"
# Servers written elsewhere that the service tests run against (s3rver, an
# S3-compatible object store).
npm_install tests "test peer packages"

# libsodium for the Windows cross build (the update signature check): the
# native win-x64 library of NuGet's libsodium package, restored with the .NET
# SDK into .deps/nuget where that SDK is installed. Without it the Windows
# build leaves the signature check out, as it says when configured.
sodium_dll="$top/.deps/nuget/libsodium/1.0.22/runtimes/win-x64/native/libsodium.dll"
if [[ ! -f "$sodium_dll" ]] && command -v dotnet >/dev/null; then
  echo "setup: restoring libsodium for the Windows build"
  restore=$(mktemp -d)
  cat >"$restore/windows-libs.csproj" <<'PROJECT'
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net10.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="libsodium" Version="1.0.22" />
  </ItemGroup>
</Project>
PROJECT
  if ! dotnet restore "$restore/windows-libs.csproj" --packages "$top/.deps/nuget" -v quiet \
    >"$restore/restore.log" 2>&1; then
    cat "$restore/restore.log"
    echo "setup: libsodium for the Windows build could not be restored; its signature check is left out"
  fi
  rm -rf "$restore"
fi
