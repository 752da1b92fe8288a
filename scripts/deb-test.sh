#!/usr/bin/env bash
# Builds the Debian packages (packaging/debian/build-debs.sh), has lintian
# check them, and installs them as a user of a fresh Debian machine would: in
# a new minimal Debian root (debootstrap, from the mirror the machine's apt
# uses, on a tmpfs that is gone afterwards) with what a consumer build needs,
# `apt-get install ./*.deb` must give
#   - a `formula` on PATH that calculates, with its manual;
#   - a CMake project with find_package(FormulaEngine) that builds and runs
#     (tests/packages/consumer), linking the shared and the static library;
#   - C++ and C programs built with pkg-config that run;
#   - `python3 -c 'import formula_engine'` with Debian's python3, which
#     calculates;
# and `apt-get remove` of the packages must leave none of their files and no
# directory of theirs. Every check runs even when an earlier one failed; the
# exit code is 1 when any failed.
#
# Usage: scripts/deb-test.sh   (as root: debootstrap, mount and chroot need it)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)

version=$(sed -n 's/^project(FormulaEngine VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=(libformula-engine1 libformula-engine-dev formula-engine python3-formula-engine)

# The machine's own Debian release and the mirror its apt uses for it.
. /etc/os-release
suite=$VERSION_CODENAME
mirror=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' |
  awk -v suite="$suite" '$1 == suite { print $2; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}

root=$checkout/build/deb-root
debootstrap=
cleanup() {
  # debootstrap runs in a session of its own: its children go with it.
  if [ -n "$debootstrap" ]; then kill -- "-$debootstrap" 2>/dev/null && wait "$debootstrap" 2>/dev/null || true; fi
  umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true
  umount "$root" 2>/dev/null || umount -l "$root" 2>/dev/null || true
  rmdir "$root" 2>/dev/null || true
}
trap cleanup EXIT
cleanup
mkdir -p "$root"
# A tmpfs: the root is thrown away, and dpkg's many syncs cost nothing there.
mount -t tmpfs -o size=4G,mode=0755 formula-deb-root "$root"

# The root is made while the packages build: it waits mostly for the mirror.
echo "== a fresh $suite root (debootstrap minbase, $mirror), made in the background"
start=$SECONDS
setsid debootstrap --variant=minbase --include=g++,cmake,make,pkg-config "$suite" "$root" "$mirror" \
  >"$checkout/build/debootstrap.log" 2>&1 </dev/null &
debootstrap=$!

echo "== Debian packages"
packaging/debian/build-debs.sh "$checkout/build/deb" "$checkout/build/packages"
debs=()
for package in "${packages[@]}"; do
  debs+=("$checkout/build/packages/${package}_${version}_$(dpkg --print-architecture).deb")
done

failures=0
fail() {  # fail <message>
  echo "FAIL $*"
  failures=$((failures + 1))
}

echo "== lintian (errors fail; warnings and notes are printed)"
status=0
lintian --fail-on error --display-info "${debs[@]}" >"$checkout/build/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$checkout/build/lintian.txt" | sed 's/^/    /' || true
[ "$status" -eq 0 ] || fail "lintian reports errors (exit code $status)"

echo "== the fresh $suite root"
status=0
wait "$debootstrap" || status=$?
debootstrap=
[ "$status" -eq 0 ] || { tail -n 20 "$checkout/build/debootstrap.log"; echo "debootstrap failed: $status"; exit 1; }
echo "    ready $((SECONDS - start)) s after it was begun"
mount -t proc proc "$root/proc"

# Commands in the root, as root with the environment of a fresh login: no
# variable of this machine's reaches them.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

mkdir -p "$root/tmp/debs" "$root/tmp/consumer"
cp "${debs[@]}" "$root/tmp/debs/"
cp tests/packages/consumer/* "$root/tmp/consumer/"

echo "== apt-get install ./*.deb"
in_root sh -c 'cd /tmp/debs && apt-get install -y -q --no-install-recommends ./*.deb' >"$checkout/build/apt-install.log" 2>&1 ||
  { tail -n 30 "$checkout/build/apt-install.log"; exit 1; }
for package in "${packages[@]}"; do
  [ "$(in_root dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "$package $version is not installed"
done

expect_output() {  # expect_output <expected> <command...>
  local expected=$1 actual
  shift
  actual=$(in_root "$@" 2>&1) || { fail "$*: exit code $?, printed '$actual'"; return; }
  [ "$actual" = "$expected" ] || fail "$*: printed '$actual', expected '$expected'"
}

echo "== formula"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_output "y = 42" formula 'y = a * b' a=6 b=7
expect_output "$(printf 'x=(y-a)\nx = 7')" formula --solve x 'y = a + x' y=10 a=3
expect_output "$(printf 'formula %s\nserver: %s' "$version" "/usr/lib/$multiarch/formula-engine/libformula.so")" \
  formula --version
in_root test -f /usr/share/man/man1/formula.1.gz || fail "no manual page /usr/share/man/man1/formula.1.gz"

echo "== a CMake project with find_package(FormulaEngine)"
if in_root sh -c 'cmake -S /tmp/consumer -B /tmp/consumer/build && cmake --build /tmp/consumer/build' \
  >"$checkout/build/consumer.log" 2>&1; then
  for program in consumer_cpp consumer_c consumer_static; do
    expect_output "$version y = 42" "/tmp/consumer/build/$program"
  done
  in_root sh -c 'readelf -d /tmp/consumer/build/consumer_static | grep -q "NEEDED.*libformula-engine"' &&
    fail "consumer_static needs libformula-engine at run time"
else
  tail -n 30 "$checkout/build/consumer.log"
  fail "the find_package consumer did not build"
fi

echo "== programs built with pkg-config"
expect_output "$version" pkg-config --modversion formula-engine
in_root sh -c 'g++ -std=c++17 -o /tmp/pc_cpp /tmp/consumer/consumer.cpp $(pkg-config --cflags --libs formula-engine) &&
  gcc -std=c99 -o /tmp/pc_c /tmp/consumer/consumer.c $(pkg-config --cflags --libs formula-engine)' ||
  fail "a pkg-config build failed"
expect_output "$version y = 42" /tmp/pc_cpp
expect_output "$version y = 42" /tmp/pc_c

echo "== python3 -c 'import formula_engine'"
expect_output "$version 42.0 [0.25 0.5 ]" python3 -c '
import formula_engine
engine = formula_engine.Engine("y = a * b")
engine.set("a", 6)
engine.set("b", 7)
print(formula_engine.version(), engine.calculate(), formula_engine.evaluate("y = a / b", {"a": [1, 2], "b": [4, 4]}))'

echo "== apt-get remove: nothing of the packages is left"
in_root dpkg -L "${packages[@]}" | sort -u >"$checkout/build/deb-files.txt"
in_root apt-get remove -y -q "${packages[@]}" >"$checkout/build/apt-remove.log" 2>&1 ||
  { tail -n 30 "$checkout/build/apt-remove.log"; fail "apt-get remove failed"; }
grep -i 'warning' "$checkout/build/apt-remove.log" && fail "apt-get remove warned"
for package in "${packages[@]}"; do
  status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  case $status in "" | "un "*) ;; *) fail "$package is left in state '$status'" ;; esac
done
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != "/." ] || continue
  if [ -L "$root$path" ] || [ -f "$root$path" ]; then
    fail "left after removal: $path"
  elif [ -d "$root$path" ] && ! in_root dpkg-query -S "$path" >/dev/null 2>&1; then
    fail "left after removal: $path/ ($(find "$root$path" -mindepth 1 | sed "s|^$root||" | head -n 3 | tr '\n' ' '))"
  fi
done <"$checkout/build/deb-files.txt"

if [ "$failures" -ne 0 ]; then
  echo "== Debian packages: $failures check(s) failed"
  exit 1
fi
echo "== Debian packages: all passed, in $SECONDS s"
