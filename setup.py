"""The build of the package formula_engine for pip and python -m build.

The metadata is in pyproject.toml. What it cannot say is here: the version,
read from the one place the project states it (project() in CMakeLists.txt),
and the compiled module _core, which the project's CMake build makes (the
C++ library linked in statically, no tests, no server, Release) for the
interpreter running this build, and which build_ext puts beside the package's
Python files.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(\s*FormulaEngine\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text, re.M)
    if match is None:
        raise RuntimeError("CMakeLists.txt states no project(FormulaEngine VERSION x.y.z)")
    return match.group(1)


class CMakeExtension(Extension):
    """A module that the CMake target of its name builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DFORMULA_BUILD_TESTS=OFF", "-DFORMULA_BUILD_SERVER=OFF", "-DFORMULA_INSTALL=OFF",
            "-DFORMULA_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        # A build directory keeps the generator it was first made with.
        if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or os.cpu_count() or 1)
        result = subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "-j", jobs])
        if result.returncode != 0:
            raise RuntimeError(f"the CMake build of {ext.target} failed; the module needs pybind11-dev, "
                               "python3-dev and a C++20 compiler (the configure step says which is missing)")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = build_dir / "python" / "formula_engine" / ("_core" + suffix)
        if not built.exists():
            raise RuntimeError(f"the CMake build made no {built.name}")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    version=project_version(),
    # Here rather than in pyproject.toml, where this setuptools still calls these tables beta.
    package_dir={"": "python"},
    packages=["formula_engine"],
    package_data={"formula_engine": ["py.typed", "_core.pyi"]},
    ext_modules=[CMakeExtension("formula_engine._core", target="formula_python")],
    cmdclass={"build_ext": CMakeBuild},
)
