#!/usr/bin/env bash
# Where the files of this folder come from, and how to take them again.
#
#   fetch.sh          replaces c/ and LICENSE with the files of Debian's
#                     source package brotli 1.0.9-2 (the version libbrotli1
#                     1.0.9-2+b6 of Debian 12 is built from)
#   fetch.sh --check  compares the folder with that source package; exit
#                     status 1 when a file differs, is missing or is extra
#
# The source package is fetched with `apt-get source` (apt needs a deb-src
# line for bookworm, e.g. a file /etc/apt/sources.list.d/bookworm-src.sources
# with "Types: deb-src", "URIs: http://deb.debian.org/debian", "Suites:
# bookworm", "Components: main"); without one, the same three files are
# taken from the Debian archive's pool. Either way their SHA-256 sums must
# equal the ones pinned below, and dpkg-source (package dpkg-dev) unpacks
# them and applies Debian's patches (which touch nothing under c/).
# Prints only to standard error.
set -euo pipefail
exec 1>&2
here=$(cd "$(dirname "$0")" && pwd)

version=1.0.9-2
pool=http://deb.debian.org/debian/pool/main/b/brotli
declare -A sha256=(
  [brotli_1.0.9-2.dsc]=8c4c86748ec9770e08b60233d658593650444b04a452dc5b607ed5b5537b683e
  [brotli_1.0.9.orig.tar.gz]=f9e8d81d0405ba66d181529af42a3354f838c939095ff99930da6aa9cdf6fe46
  [brotli_1.0.9-2.debian.tar.xz]=ab81b1db852c8d01e0fa5b0b650bb486f32a232b35336828423af50af6fecca0
)

# Exactly the files the decoder is built from, relative to the source tree.
files=(
  LICENSE
  c/include/brotli/decode.h
  c/include/brotli/encode.h
  c/include/brotli/port.h
  c/include/brotli/types.h
  c/common/constants.c
  c/common/constants.h
  c/common/context.c
  c/common/context.h
  c/common/dictionary.c
  c/common/dictionary.h
  c/common/platform.c
  c/common/platform.h
  c/common/transform.c
  c/common/transform.h
  c/common/version.h
  c/dec/bit_reader.c
  c/dec/bit_reader.h
  c/dec/decode.c
  c/dec/huffman.c
  c/dec/huffman.h
  c/dec/prefix.h
  c/dec/state.c
  c/dec/state.h
)

check=0
case ${1:-} in
  "") ;;
  --check) check=1 ;;
  *)
    echo "fetch.sh: unknown option $1" >&2
    exit 2
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/brotli-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt's download user must be able to write here.
chmod 755 "$work"

if apt-get source --download-only --only-source "brotli=$version" >/dev/null 2>&1; then
  echo "fetch.sh: source package taken with apt-get source brotli=$version"
else
  echo "fetch.sh: apt-get source found no brotli $version (no deb-src line?); taking it from $pool"
  for name in "${!sha256[@]}"; do
    curl -fsSL --proto =http,https -o "$name" "$pool/$name"
  done
fi
for name in "${!sha256[@]}"; do
  echo "${sha256[$name]}  $name"
done | sha256sum --check --strict --quiet
# The sums above cover all three files, so the signature is not needed.
dpkg-source --no-check -x "brotli_$version.dsc" src >/dev/null

if ((check)); then
  status=0
  for f in "${files[@]}"; do
    cmp -s "src/$f" "$here/$f" || {
      echo "fetch.sh: $f differs from the source package"
      status=1
    }
  done
  expected=$(printf '%s\n' "${files[@]}" | sort)
  present=$(cd "$here" && find LICENSE c -type f | sort)
  extra=$(comm -13 <(echo "$expected") <(echo "$present"))
  while IFS= read -r f; do
    [[ -n $f ]] || continue
    echo "fetch.sh: $f is not from the source package"
    status=1
  done <<<"$extra"
  ((status == 0)) && echo "fetch.sh: every file matches brotli $version"
  exit "$status"
fi

rm -rf "$here/c"
for f in "${files[@]}"; do
  install -D -m 644 "src/$f" "$here/$f"
done
echo "fetch.sh: copied ${#files[@]} files of brotli $version into $here"
