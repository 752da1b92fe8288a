"""Where the package under test comes from: shown in pytest's header, and,
when FORMULA_ENGINE_EXPECTED_PREFIX names an installation (a virtual
environment), required to be inside it, so that a test of the installed
package cannot pass on a copy found elsewhere."""

import os
import pathlib

import pytest

import formula_engine


def pytest_report_header(config):
    return f"formula_engine {formula_engine.version()} from {pathlib.Path(formula_engine.__file__).parent}"


def pytest_sessionstart(session):
    expected = os.environ.get("FORMULA_ENGINE_EXPECTED_PREFIX")
    place = pathlib.Path(formula_engine.__file__).resolve()
    if expected and pathlib.Path(expected).resolve() not in place.parents:
        raise pytest.UsageError(f"formula_engine comes from {place}, not from {expected}")
