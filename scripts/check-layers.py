#!/usr/bin/python3
"""Fails when a folder includes a header from a folder above it.

The folders form layers, bottom to top: platform, values, variables, builtins,
tree, compiler, engine, api, python, server, cli. A source file may include headers of its
own folder and of the folders below it; tests/, bench/ and fuzz/ may include anything.
Each offending include is printed as file:line: folder includes header.

Usage: scripts/check-layers.py [root]   (root defaults to the checkout)
Exit status: 0 when the layering holds, 1 when an include breaks it.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "values", "variables", "builtins", "tree", "compiler",
          "engine", "api", "python", "server", "cli"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".inl"}


def violations(root):
    for folder in LAYERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if RANK.get(target, -1) > RANK[folder]:
                    header = line.split('"')[1]
                    yield f"{path.relative_to(root)}:{number}: {folder} includes {header}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = list(violations(root.resolve()))
    for line in found:
        print(line)
    if found:
        print(f"layering: {len(found)} include(s) reach a folder above their own "
              f"(order: {', '.join(LAYERS)})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
