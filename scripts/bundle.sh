#!/usr/bin/env bash
# Builds the MCP Bundle build-bundle/orvane-mcp-server.mcpb: the manifest of
# packaging/mcpb/ with the Linux server and the Windows x64 .exe. Validates
# and packs it with the pinned @anthropic-ai/mcpb, then checks the packed
# file as a client uses it: unzipped to a temporary folder, the Linux server
# started from the manifest's command with its environment must answer
# initialize (packaging/mcpb/client-check.mjs).
#   bundle.sh [LINUX_SERVER WINDOWS_X64_EXE]
# Without arguments it builds the Linux server (Release, in build-package/,
# as package.sh does) and cross-builds the .exe (scripts/cross-build.sh).
# Prints the bundle's path on standard output, everything else on standard
# error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-bundle"
tools="$root/packaging/mcpb"
bundle="$out/orvane-mcp-server.mcpb"

fail() {
  printf 'bundle: %s\n' "$*" >&2
  exit 1
}

{
  "$root/scripts/install-deps.sh" --with-bundle
  command -v unzip >/dev/null || fail "unzip is needed to check the packed bundle"

  if [[ $# -eq 2 ]]; then
    linux=$(realpath "$1")
    exe=$(realpath "$2")
  elif [[ $# -eq 0 ]]; then
    # The Debian package's build (package.sh): the same Release server, so
    # after package.sh this builds nothing.
    cmake -S "$root" --preset package >/dev/null
    ninja -C "$root/build-package" -j "${ORVANE_JOBS:-2}" orvane-mcp-server
    linux="$root/build-package/orvane-mcp-server"
    [[ -x $root/scripts/cross-build.sh ]] ||
      fail "no scripts/cross-build.sh here: give the Linux server and the x64 .exe as arguments"
    "$root/scripts/cross-build.sh" >/dev/null
    exe="$root/build-win64/orvane-mcp-server.exe"
  else
    fail "usage: bundle.sh [LINUX_SERVER WINDOWS_X64_EXE]"
  fi
  [[ -x $linux ]] || fail "no Linux server at $linux"
  [[ -f $exe ]] || fail "no .exe at $exe"

  # The bundle's folder: the manifest and the two servers, without symbols.
  stage="$out/stage"
  rm -rf "$stage" "$bundle"
  mkdir -p "$stage/server"
  cp "$tools/manifest.json" "$stage/"
  install -m 0755 "$linux" "$stage/server/orvane-mcp-server"
  install -m 0755 "$exe" "$stage/server/orvane-mcp-server.exe"
  strip "$stage/server/orvane-mcp-server"
  if command -v x86_64-w64-mingw32-strip >/dev/null; then
    x86_64-w64-mingw32-strip "$stage/server/orvane-mcp-server.exe"
  fi

  # The bundle's version is the project's.
  project_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
  manifest_version=$(node -p 'require(process.argv[1]).version' "$stage/manifest.json")
  [[ $manifest_version == "$project_version" ]] ||
    fail "manifest.json has version $manifest_version, the project $project_version"

  (cd "$tools" && npm ci --no-audit --no-fund)
  mcpb="$tools/node_modules/.bin/mcpb"
  "$mcpb" validate "$stage/manifest.json"
  "$mcpb" pack "$stage" "$bundle"
  [[ -f $bundle ]] || fail "mcpb pack made no $bundle"

  # As a client: unpack, read the manifest, start the server it names.
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  unzip -q "$bundle" -d "$unpacked"
  listing=$(unzip -Z1 "$bundle" | sort | tr '\n' ' ')
  [[ $listing == "manifest.json server/orvane-mcp-server server/orvane-mcp-server.exe " ]] ||
    fail "the bundle holds other files than the manifest and the two servers: $listing"
  (cd "$tools" && node client-check.mjs "$unpacked")
  printf 'bundle: %s (%s bytes): Linux server %s bytes, Windows x64 .exe %s bytes\n' "$bundle" \
    "$(stat -c %s "$bundle")" "$(stat -c %s "$stage/server/orvane-mcp-server")" \
    "$(stat -c %s "$stage/server/orvane-mcp-server.exe")"
} >&2
echo "$bundle"
