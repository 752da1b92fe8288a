#!/usr/bin/env bash
# Checks a built formula.dll: it exports exactly the entry points of an
# in-process server, by their plain names, and imports only DLLs that every
# Windows ships.
#   scripts/check-dll.sh <objdump> <formula.dll>
set -euo pipefail
objdump=$1
dll=$2

expected_exports="DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer"
# The DLLs of the system itself, in the case the linker writes them.
system_dlls="ADVAPI32.dll KERNEL32.dll msvcrt.dll ole32.dll OLEAUT32.dll USER32.dll"

dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ' | sed 's/ $//')
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)

status=0
if [ "$exports" != "$expected_exports" ]; then
  echo "FAIL $dll exports '$exports', expected '$expected_exports'"
  status=1
fi
for name in $imports; do
  case " $system_dlls " in
  *" $name "*) ;;
  *) echo "FAIL $dll imports $name, which Windows does not ship"; status=1 ;;
  esac
done
[ "$status" -eq 0 ] && echo "$dll: exports $exports; imports $(echo $imports)"
exit "$status"
