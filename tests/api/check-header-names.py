#!/usr/bin/python3
"""Lists what a public header defines and fails when it defines anything
outside namespace formula and the formula_ / FORMULA_ prefixes.

Macros: the header's -dM -E output against that of the standard headers it
includes, so that only the header's own macros are left. Names: the tokens the
preprocessor gives from the header itself. In C++ every one of them must be
inside namespace formula; in C every name declared outside parentheses (types,
functions, enumerators) must carry the prefix.

Usage: check-header-names.py --compiler CC --language c|c++ --std STD HEADER
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

PREFIXES = ("formula_", "FORMULA_")
C_WORDS = {"typedef", "struct", "enum", "union", "const", "volatile", "extern", "static", "inline",
           "void", "char", "short", "int", "long", "float", "double", "signed", "unsigned",
           "int16_t", "int32_t", "int64_t", "uint16_t", "uint32_t", "size_t"}
TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|[A-Za-z_]\w*|\d[\w.]*|\S')


def run(compiler, language, std, source, *options):
    command = [compiler, "-x", language, f"-std={std}", *options, source]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def macros(text):
    return {line.split()[1].split("(")[0]: line for line in text.splitlines() if line.startswith("#define ")}


def own_tokens(preprocessed, header):
    """The tokens of the preprocessed text that come from the header itself."""
    tokens = []
    current = None
    for line in preprocessed.splitlines():
        marker = re.match(r'# \d+ "([^"]*)"', line)
        if marker:
            current = pathlib.Path(marker.group(1)).resolve() if not marker.group(1).startswith("<") else None
            continue
        if current == header:
            tokens.extend(TOKEN.findall(line))
    return tokens


def cpp_outside_namespace(tokens):
    """Tokens outside every `namespace formula { ... }` block."""
    outside = []
    i = 0
    while i < len(tokens):
        if tokens[i:i + 3] == ["namespace", "formula", "{"]:
            depth = 1
            i += 3
            while i < len(tokens) and depth:
                depth += {"{": 1, "}": -1}.get(tokens[i], 0)
                i += 1
            continue
        outside.append(tokens[i])
        i += 1
    return outside


def c_declared_names(tokens):
    """Identifiers outside parentheses: the names a C header declares."""
    names = []
    depth = 0
    skip_value = False
    for token in tokens:
        if token == "(":
            depth += 1
        elif token == ")":
            depth -= 1
        elif token in ("=",):
            skip_value = True
        elif token in (",", "}", ";", "{"):
            skip_value = False
        elif depth == 0 and not skip_value and re.match(r"[A-Za-z_]\w*$", token) and token not in C_WORDS:
            names.append(token)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--language", required=True, choices=["c", "c++"])
    parser.add_argument("--std", required=True)
    parser.add_argument("header")
    arguments = parser.parse_args()
    header = pathlib.Path(arguments.header).resolve()
    include_dir = header.parent.parent
    system_includes = re.findall(r"^\s*#\s*include\s*(<[^>]+>)", header.read_text(), re.M)
    compile_args = (arguments.compiler, arguments.language, arguments.std)

    with tempfile.TemporaryDirectory() as scratch:
        baseline = pathlib.Path(scratch, "baseline")
        baseline.write_text("".join(f"#include {name}\n" for name in system_includes))
        before = macros(run(*compile_args, str(baseline), "-dM", "-E"))
        after = macros(run(*compile_args, str(header), f"-I{include_dir}", "-dM", "-E"))
        preprocessed = run(*compile_args, str(header), f"-I{include_dir}", "-E")

    failures = []
    added = sorted(set(after) - set(before))
    print(f"{header.name}: macros defined: {', '.join(added) or 'none'}")
    failures += [f"macro {name}" for name in added if not name.startswith("FORMULA_")]

    tokens = own_tokens(preprocessed, header)
    if not tokens:
        failures.append("no declarations found in the preprocessed header")
    if arguments.language == "c++":
        outside = cpp_outside_namespace(tokens)
        print(f"{header.name}: tokens outside namespace formula: {' '.join(outside) or 'none'}")
        failures += [f"outside namespace formula: {token}" for token in outside]
    else:
        names = sorted(set(c_declared_names(tokens)))
        print(f"{header.name}: global names: {', '.join(names)}")
        failures += [f"global name {name}" for name in names if not name.startswith(PREFIXES)]

    for failure in failures:
        print(f"FAIL {header.name}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
