#!/usr/bin/env bash
# Cross-builds the server for Windows with Debian's MinGW-w64 compilers:
# build-win64/orvane-mcp-server.exe (x64) and build-win32/orvane-mcp-server.exe
# (x86), Release, warnings as errors, each a static console program that
# imports only system DLLs.
#   cross-build.sh [CMake configure arguments...]
# Installs missing compilers first (install-deps.sh --with-windows). Fails
# when either .exe does not compile or link, is not of its architecture, or
# imports a DLL of the compilers' runtime (libstdc++, libgcc, winpthread).
# Prints each .exe's size and imported DLLs on standard output, everything
# else on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  printf 'cross-build: %s\n' "$*" >&2
  exit 1
}

"$root/scripts/install-deps.sh" --with-windows

# folder, configure preset (CMakePresets.json), the object format objdump
# reports for it
targets=(
  "build-win64 win64 pei-x86-64"
  "build-win32 win32 pei-i386"
)
for target in "${targets[@]}"; do
  read -r folder preset format <<<"$target"
  build="$root/$folder"
  echo "cross-build: $folder (preset $preset)" >&2
  cmake -S "$root" --preset "$preset" "$@" >&2
  ninja -C "$build" -j "${ORVANE_JOBS:-2}" orvane-mcp-server >&2
done

for target in "${targets[@]}"; do
  read -r folder _ format <<<"$target"
  exe="$root/$folder/orvane-mcp-server.exe"
  [[ -f $exe ]] || fail "$exe was not built"
  # objdump of either target reads both formats.
  header=$(x86_64-w64-mingw32-objdump -p "$exe")
  [[ $header == *"file format $format"* ]] || fail "$exe is not $format"
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$header")
  runtime=$(grep -i '^lib.*\.dll$' <<<"$dlls" || true)
  [[ -z $runtime ]] || fail "$exe imports runtime DLLs, it is not linked statically: $(tr '\n' ' ' <<<"$runtime")"
  printf '%s: %s bytes, imports: %s\n' "$folder/orvane-mcp-server.exe" "$(stat -c %s "$exe")" \
    "$(tr '\n' ' ' <<<"$dlls" | sed 's/ $//')"
done
