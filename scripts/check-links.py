#!/usr/bin/python3
"""Fails when a Markdown file of the repository links to a place that is not there.

Every relative link of every Markdown file is followed: inline links and
images ([text](path#anchor)), reference definitions ([name]: path) and
anchors alone (#anchor). The path must name a file or folder inside the
repository; an anchor into a Markdown file must name one of its headings, as
GitHub makes them (lower case, punctuation dropped, spaces as hyphens, a
repeated heading numbered -1, -2, ...) or an <a name="..."> / id="..." of its
own. Links with a scheme (https:, mailto:) are not followed, and nothing in
code spans or fenced code blocks is a link.
Each broken link is printed as file:line: link: what is wrong.

Usage: scripts/check-links.py [root]   (root defaults to the checkout)
Exit status: 0 when every link resolves, 1 when one does not.
"""
import pathlib
import re
import subprocess
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(?:.+?)\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>\n]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)"
                         r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)")
HTML_ANCHOR = re.compile(r"<a\s[^>]*?\b(?:name|id)\s*=\s*[\"']([^\"']+)[\"']", re.I)
HTML_TAG = re.compile(r"<[^>]+>")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
SKIPPED_FOLDERS = {".git", "build", "out"}


def markdown_files(root):
    """The Markdown files git knows of (tracked or new), or, outside a
    checkout, every one under root but in build output."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "--", "*.md"],
                                check=True, capture_output=True).stdout
        return sorted({root / name for name in listed.decode("utf-8").split("\0")
                       if name and (root / name).is_file()})
    except (OSError, subprocess.CalledProcessError):
        return sorted(path for path in root.rglob("*.md")
                      if not SKIPPED_FOLDERS.intersection(path.relative_to(root).parts[:-1]))


def outside_fences(text):
    """Yields (line number, line) for the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence is None:
            if match:
                fence = match.group(1)
            else:
                yield number, line
        elif match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                and not line.strip().lstrip(fence[0]):
            fence = None


def rendered_text(heading):
    """A heading's text as a reader sees it: code spans, links, emphasis and
    tags reduced to their words."""
    text = re.sub(r"(`+)(.+?)\1", lambda span: span.group(2).strip(), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = HTML_TAG.sub("", text)
    return re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)


def slug(heading):
    """GitHub's anchor for a heading: letters, digits, '_' and '-' kept, lower
    case, each space a hyphen, everything else dropped."""
    kept = (c for c in rendered_text(heading).strip().lower() if c.isalnum() or c in " -_")
    return "".join(kept).replace(" ", "-")


def anchors_of(path):
    """The anchors a Markdown file offers: its headings' slugs, numbered when
    repeated, and its explicit HTML anchors."""
    text = path.read_text(encoding="utf-8")
    headings = []
    previous, previous_number = None, 0
    for number, line in outside_fences(text):
        atx = ATX_HEADING.match(line)
        if atx:
            headings.append(atx.group(2) or "")
            line = ""
        elif previous and previous_number == number - 1 and SETEXT_UNDERLINE.match(line) \
                and not previous.lstrip().startswith(("|", "-", "*", ">")):
            headings.append(previous.strip())
            line = ""
        previous, previous_number = (line if line.strip() else None), number
    anchors = set(HTML_ANCHOR.findall(text))
    seen = {}
    for heading in headings:
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        anchors.add(base if count == 0 else f"{base}-{count}")
    return anchors


def links_of(text):
    """Yields (line number, link target) for every link of a Markdown text."""
    for number, line in outside_fences(text):
        line = CODE_SPAN.sub(lambda span: " " * len(span.group(0)), line)
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)
            continue
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)


def problem(root, source, target, anchor_cache):
    """What is wrong with one link of source, or None when it resolves."""
    if target.startswith("<") and target.endswith(">"):
        target = target[1:-1]
    if not target or SCHEME.match(target) or target.startswith("//"):
        return None
    path_part, _, fragment = target.partition("#")
    path_part = urllib.parse.unquote(path_part)
    if path_part.startswith("/"):
        destination = root / path_part.lstrip("/")
    elif path_part:
        destination = source.parent / path_part
    else:
        destination = source
    destination = destination.resolve()
    if destination != root and root not in destination.parents:
        return "leads out of the repository"
    if not destination.exists():
        return f"no such file or folder {destination.relative_to(root)}"
    if not fragment or destination.suffix.lower() != ".md" or not destination.is_file():
        return None
    if destination not in anchor_cache:
        anchor_cache[destination] = anchors_of(destination)
    if urllib.parse.unquote(fragment) not in anchor_cache[destination]:
        return f"{destination.relative_to(root)} has no heading or anchor #{fragment}"
    return None


def broken_links(root):
    anchor_cache = {}
    for source in markdown_files(root):
        text = source.read_text(encoding="utf-8")
        for number, target in links_of(text):
            found = problem(root, source, target, anchor_cache)
            if found:
                yield f"{source.relative_to(root)}:{number}: {target}: {found}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    found = list(broken_links(root))
    for line in found:
        print(line)
    if found:
        print(f"links: {len(found)} link(s) lead nowhere", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
