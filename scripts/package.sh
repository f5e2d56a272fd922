#!/usr/bin/env bash
# Builds the Debian package of the server into build-package/ (Release,
# without the tests) and checks it: its control data must declare a
# non-empty Depends, its contents must hold usr/bin/orvane-mcp-server, and
# that binary, unpacked, must answer a ping; the HTTP mode's systemd unit must
# pass systemd-analyze verify and keep its sandbox (systemd-analyze security,
# offline: systemd need not be running).
#   package.sh [CMake configure arguments...]
# Prints the package's path on standard output, everything else on standard
# error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"

fail() {
  printf 'package: %s\n' "$*" >&2
  exit 1
}

"$root/scripts/install-deps.sh" --with-packaging
cmake -S "$root" --preset package "$@" >/dev/null
ninja -C "$build" -j "${ORVANE_JOBS:-2}" >&2
rm -f "$build"/*.deb
(cd "$build" && cpack --config CPackConfig.cmake) >&2

shopt -s nullglob
debs=("$build"/orvane-mcp-server_*.deb)
((${#debs[@]} == 1)) || fail "expected one orvane-mcp-server_*.deb in $build, found ${#debs[@]}"
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
printf '%s\n%s\n' "$info" "$contents" >&2

depends=$(dpkg-deb --field "$deb" Depends)
[[ -n ${depends//[[:space:]]/} ]] || fail "$deb declares no Depends"
for package in libc6 libcurl4 libssl3 libbrotli1 ca-certificates; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "$deb does not depend on $package: $depends"
done
grep -Eq '^-rwxr-xr-x .* \./usr/bin/orvane-mcp-server$' <<<"$contents" ||
  fail "$deb holds no executable ./usr/bin/orvane-mcp-server"
# The README's links lead to docs/, which lies beside it.
grep -Eq ' \./usr/share/doc/orvane-mcp-server/docs/behaviour\.md$' <<<"$contents" ||
  fail "$deb holds no docs/ beside its README"

# The packed binary itself: unpacked to a scratch folder, it answers a ping.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvane-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
dpkg-deb --extract "$deb" "$scratch/root"
answer=$(cd "$scratch" && printf '{"jsonrpc":"2.0","id":1,"method":"ping"}\n' |
  env -i SOURCE_DIR="$scratch" timeout 10 "$scratch/root/usr/bin/orvane-mcp-server" 2>/dev/null) ||
  fail "the packed server failed (status $?)"
[[ $answer == '{"jsonrpc":"2.0","id":1,"result":{}}' ]] ||
  fail "the packed server answered a ping with: $answer"
version=$("$scratch/root/usr/bin/orvane-mcp-server" --version) ||
  fail "the packed server's --version failed (status $?)"
[[ $version == "orvane-mcp-server 1.0.0" ]] || fail "the packed server's --version says: $version"

# The systemd unit of the HTTP mode, as packed, checked in the unpacked
# package, so that its ExecStart must name the packed binary; the system's own
# units that it refers to (multi-user.target, network-online.target, ...) are
# put beside it there. Any complaint fails, warnings included.
unit=orvane-mcp-server-http.service
grep -Eq " \./usr/lib/systemd/system/$unit\$" <<<"$contents" ||
  fail "$deb holds no ./usr/lib/systemd/system/$unit"
units="$scratch/root/usr/lib/systemd/system"
for dir in /lib/systemd/system /usr/lib/systemd/system; do
  [[ -d $dir ]] && cp -an "$dir/." "$units/"
done
[[ -f $units/multi-user.target ]] || fail "no systemd units on this system to check $unit beside"
verified=$(systemd-analyze verify --root="$scratch/root" "$unit" 2>&1) ||
  fail "systemd-analyze verify $unit: ${verified:-failed}"
[[ -z $verified ]] || fail "systemd-analyze verify $unit: $verified"
# Its exposure, as systemd rates it (0 to 10), stays at most 2.0.
security=$(systemd-analyze security --offline=yes --root="$scratch/root" --threshold=20 "$unit" 2>&1) ||
  fail "systemd-analyze security $unit: the sandbox got weaker: $security"
printf 'package: %s: %s\n' "$unit" "$(grep -o 'Overall exposure level.*' <<<"$security")" >&2

printf 'package: %s (%s bytes)\npackage: Depends: %s\n' "$deb" "$(stat -c %s "$deb")" "$depends" >&2
printf '%s\n' "$deb"
