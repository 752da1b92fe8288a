#!/usr/bin/python3
"""Lists the symbols a shared library exports, or the global symbols a static
library defines, and fails when one is neither a C function formula_* nor of
namespace formula (its functions, and the type information and virtual
tables of its classes).

Usage: check-exports.py LIBRARY
       check-exports.py --archive ARCHIVE
"""
import subprocess
import sys

ALLOWED = ("formula_", "formula::", "typeinfo for formula::", "typeinfo name for formula::",
           "vtable for formula::")
REQUIRED = ("formula_compile", "formula_version", "formula::Engine::compile(", "formula::version()",
            "typeinfo for formula::Error")


def main():
    archive = sys.argv[1] == "--archive"
    table = ["-g"] if archive else ["-D"]
    output = subprocess.run(["nm", *table, "--defined-only", "-C", sys.argv[-1]], check=True,
                            capture_output=True, text=True).stdout
    # "address type name", the name possibly with spaces; an archive's
    # "member.o:" lines have one field.
    names = sorted({line.split(maxsplit=2)[2] for line in output.splitlines() if len(line.split(maxsplit=2)) == 3})
    shown = "defined globally" if archive else "exported"
    failures = [f"{shown}: {name}" for name in names if not name.startswith(ALLOWED)]
    failures += [f"not {shown}: {name}" for name in REQUIRED if not any(n.startswith(name) for n in names)]
    print(f"{len(names)} symbols {shown}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
