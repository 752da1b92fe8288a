# Sourced by the scripts that run Windows programs under Wine (wine-test.sh,
# msi-test.sh): makes a fresh Wine prefix, which is removed with every Wine
# process when the script ends, and defines the checks they share.
#   wine        the Wine loader to run programs with
#   WINEPREFIX  the prefix; its C: drive is $WINEPREFIX/drive_c
#   work        a scratch folder, removed with the prefix
#   failures    the number of failed checks, counted by fail
# A check that fails prints FAIL and its reason and the script goes on.

# Debian's wine wrapper warns about the missing 32-bit loader on every call;
# the 64-bit loader is all these programs need.
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64

WINEPREFIX=$(mktemp -d)
export WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT

echo "== Wine prefix in $WINEPREFIX"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }

failures=0
fail() {  # fail <message>
  echo "FAIL $*"
  failures=$((failures + 1))
}
expect_default() {  # expect_default <key> <expected default value>
  local actual
  actual=$("$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p')
  [ "$actual" = "$2" ] || fail "reg query $1: actual '$actual', expected '$2'"
}
expect_present() {  # expect_present <key>...
  local key
  for key in "$@"; do
    "$wine" reg query "$key" >/dev/null 2>&1 || fail "reg query $key: absent, expected present"
  done
}
expect_absent() {  # expect_absent <key>...
  local key
  for key in "$@"; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then fail "reg query $key: present, expected absent"; fi
  done
}
