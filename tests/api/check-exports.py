#!/usr/bin/python3
"""Lists the symbols a shared library exports and fails when one is neither
a C function formula_* nor of namespace formula (its functions, and the type
information and virtual tables of its classes).

Usage: check-exports.py LIBRARY
"""
import subprocess
import sys

ALLOWED = ("formula_", "formula::", "typeinfo for formula::", "typeinfo name for formula::",
           "vtable for formula::")
REQUIRED = ("formula_compile", "formula_version", "formula::Engine::compile(", "formula::version()",
            "typeinfo for formula::Error")


def main():
    output = subprocess.run(["nm", "-D", "--defined-only", "-C", sys.argv[1]], check=True,
                            capture_output=True, text=True).stdout
    # "address type name", the name possibly with spaces.
    names = sorted({line.split(maxsplit=2)[2] for line in output.splitlines() if len(line.split(maxsplit=2)) == 3})
    failures = [f"exported: {name}" for name in names if not name.startswith(ALLOWED)]
    failures += [f"not exported: {name}" for name in REQUIRED if not any(n.startswith(name) for n in names)]
    print(f"{len(names)} symbols exported")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
