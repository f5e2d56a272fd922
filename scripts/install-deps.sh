#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Everything it prints goes to standard error: the server's standard output
# is its protocol channel, and this runs before the server starts.
set -euo pipefail
exec 1>&2

packages=(
  cmake ninja-build g++ pkg-config clang-format
  libcurl4-openssl-dev libssl-dev libbrotli-dev nlohmann-json3-dev
  libgtest-dev libcpp-httplib-dev ca-certificates
)
# The client tests run under Node.js; the fuzzing targets need clang and its
# sanitizer and libFuzzer runtime. The server itself needs neither.
for option in "$@"; do
  case $option in
    --with-node) command -v node >/dev/null || packages+=(nodejs npm) ;;
    --with-clang) packages+=(clang libclang-rt-14-dev) ;;
    *)
      echo "install-deps: unknown option $option" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
