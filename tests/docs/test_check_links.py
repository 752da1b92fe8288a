"""scripts/check-links.py on small trees of pages made for the purpose: each
broken link is reported with its file and line, and nothing else is.

Run: /usr/bin/python3 tests/docs/test_check_links.py (ctest: check_links_test).
"""

import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the script in the source tree
CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-links.py"
_spec = importlib.util.spec_from_file_location("check_links", CHECKER)
check_links = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_links)

PAGES = {
    "README.md": """\
        # Formula Engine

        ## Quick start

        [good file](docs/guide.md) and [good anchor](docs/guide.md#the-cli-formula---csv)
        [folder](docs) and [source file](src/main.cpp#L3) and [external](https://example.org/x.md)
        [own heading](#quick-start) [bad own heading](#quick-begin)
        [missing file](docs/missing.md)
        [missing anchor](docs/guide.md#no-such-heading)
        `[in a code span](docs/nowhere.md)`
        ```
        [in a fence](docs/nowhere.md)
        ```
        [out of the tree](../outside.md)
        [defined]: docs/also-missing.md
        ![image](<docs/pic ture.png>) [titled](docs/guide.md "a title") [escaped](docs/guide%20copy.md)
        """,
    "docs/guide.md": """\
        # Guide

        ## The CLI: `formula --csv`

        ## Repeated

        ## Repeated

        Setext heading
        --------------

        <a name="kept-place"></a>

        [first repeat](#repeated) [second repeat](#repeated-1) [third repeat](#repeated-2)
        [setext](#setext-heading) [explicit](#kept-place) [back](../README.md#formula-engine)
        ~~~
        # not a heading
        ~~~
        [fenced heading](#not-a-heading)
        """,
    "docs/guide copy.md": "# Copy\n",
    "docs/pic ture.png": "",
    "src/main.cpp": "int main() {}\n",
}

EXPECTED = [
    "README.md:7: #quick-begin: README.md has no heading or anchor #quick-begin",
    "README.md:8: docs/missing.md: no such file or folder docs/missing.md",
    "README.md:9: docs/guide.md#no-such-heading: docs/guide.md has no heading or anchor #no-such-heading",
    "README.md:14: ../outside.md: leads out of the repository",
    "README.md:15: docs/also-missing.md: no such file or folder docs/also-missing.md",
    "docs/guide.md:14: #repeated-2: docs/guide.md has no heading or anchor #repeated-2",
    "docs/guide.md:19: #not-a-heading: docs/guide.md has no heading or anchor #not-a-heading",
]


def make_tree(root, pages):
    for name, text in pages.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")


class CheckLinksTest(unittest.TestCase):
    def test_reports_each_broken_link_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder).resolve()
            make_tree(root, PAGES)
            found = sorted(check_links.broken_links(root))
        self.assertEqual(found, sorted(EXPECTED))

    def test_the_exit_status_says_whether_every_link_resolves(self):
        cases = [
            ("every link resolves", {"README.md": "[guide](docs/guide.md#guide)\n", "docs/guide.md": "# Guide\n"}, 0),
            ("a link leads nowhere", {"README.md": "[guide](docs/guide.md#guide)\n"}, 1),
        ]
        for label, pages, status in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                make_tree(pathlib.Path(folder), pages)
                run = subprocess.run([sys.executable, str(CHECKER), folder], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)

    def test_headings_give_githubs_anchors(self):
        cases = [
            ("Quick start", "quick-start"),
            ("The command-line tool", "the-command-line-tool"),
            ("`SolveFor` of a name the formula does not hold", "solvefor-of-a-name-the-formula-does-not-hold"),
            ("Whole columns and Python", "whole-columns-and-python"),
            ("C++ and C", "c-and-c"),
            ("Threads, locks & `rand()`", "threads-locks--rand"),
            ("**Bold** and _emphasis_ with snake_case", "bold-and-emphasis-with-snake_case"),
            ("[Linked](other.md) heading", "linked-heading"),
            ("Größe und Maße", "größe-und-maße"),
            ("Numbers: 1.5 / 2", "numbers-15--2"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading):
                self.assertEqual(check_links.slug(heading), anchor)


if __name__ == "__main__":
    unittest.main()
