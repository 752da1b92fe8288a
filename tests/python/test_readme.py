"""The Python examples of README.md and docs/python.md, run as written there
(the Dask recipe reads files of its own, so the cluster test stands for it)."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]


def python_blocks(page):
    return re.findall(r"```python\n(.*?)```", (ROOT / page).read_text(encoding="utf-8"), re.S)


def test_the_engine_example_prints_what_its_comments_say(capsys):
    exec(python_blocks("README.md")[0], {})
    assert capsys.readouterr().out.splitlines() == [
        "6.0", "x=((y-b)/a)", "['a', 'x', 'b']", "1.0", "DIVIDE_BY_ZERO"]


def test_the_dataframe_example_fills_the_column_and_the_statuses():
    names = {}
    exec(python_blocks("docs/python.md")[0], names)
    assert names["frame"]["pay"].tolist()[:2] == [5.3, 8.0]
    assert names["statuses"].tolist() == [0, 0, 2]
