"""pytest plugin: fresh targets as fixtures, one test on the simulator and the
board, and scenario files as test items.

Registered through the package's pytest11 entry point; from a source tree
without installing: `pytest -p tallix.pytest_plugin` (with python/ on
PYTHONPATH) or `pytest_plugins = ["tallix.pytest_plugin"]` in a conftest.

Each test gets targets of its own (a fresh game), in a private temporary
directory; under pytest-xdist every worker starts its own.
"""

from pathlib import Path

import pytest

from .errors import TallixError
from .scenario import run_scenario
from .targets import start_board, start_simulator

_KINDS = {"sim": ("sim",), "board": ("board",), "both": ("sim", "board")}


def pytest_addoption(parser):
    group = parser.getgroup("tallix", "Tallix targets")
    group.addoption("--tallix-target", choices=sorted(_KINDS), default="sim",
                    help="where tallix_target tests and scenario files run: sim (tallix-headless, the default), "
                         "board (tallix-board) or both")
    group.addoption("--tallix-image", metavar="FILE",
                    help="the board's firmware image (default: $TALLIX_IMAGE, else "
                         "build/board/firmware/AT91SAM7L/firmware.elf of the source tree or the current directory)")
    group.addoption("--tallix-bin", metavar="DIR",
                    help="directory of tallix-bench, tallix-headless and tallix-board, or the build tree "
                         "(build/host) (default: $TALLIX_BIN, build/host of the source tree or the current directory, PATH)")
    group.addoption("--tallix-timeout", metavar="SECONDS", type=float, default=5.0,
                    help="limit for connecting and for every answer (default 5); starting may take twice that")


def pytest_configure(config):
    config.addinivalue_line("markers", "tallix_target(kind): run this tallix_target test on sim or board only")


def _kinds(config):
    return _KINDS[config.getoption("--tallix-target")]


def _start(config, kind):
    options = dict(bin_dir=config.getoption("--tallix-bin"), timeout=config.getoption("--tallix-timeout"))
    if kind == "board":
        return start_board(config.getoption("--tallix-image"), **options)
    return start_simulator(**options)


def _running(config, kind):
    try:
        target = _start(config, kind)
    except TallixError as error:
        pytest.fail(str(error), pytrace=False)
    with target:
        yield target


@pytest.fixture
def tallix_sim(request):
    """A fresh tallix-headless (a Target: press, expect, ...), stopped after the test."""
    yield from _running(request.config, "sim")


@pytest.fixture
def tallix_board(request):
    """A fresh tallix-board on --tallix-image, stopped after the test."""
    yield from _running(request.config, "board")


@pytest.fixture
def tallix_target(request):
    """A fresh target of each kind --tallix-target names: the test runs once on each."""
    yield from _running(request.config, request.param)


def pytest_generate_tests(metafunc):
    if "tallix_target" not in metafunc.fixturenames:
        return
    kinds = _kinds(metafunc.config)
    marker = metafunc.definition.get_closest_marker("tallix_target")
    if marker is not None:
        kinds = [kind for kind in kinds if kind in marker.args]
    metafunc.parametrize("tallix_target", kinds, indirect=True, ids=kinds)


# ---- scenario files ---------------------------------------------------------------


def pytest_collect_file(file_path, parent):
    if file_path.suffix == ".scenario":
        return ScenarioFile.from_parent(parent, path=file_path)
    return None


class ScenarioFile(pytest.File):
    def collect(self):
        for kind in _kinds(self.config):
            yield ScenarioItem.from_parent(self, name=kind, kind=kind)


class ScenarioFailed(Exception):
    def __init__(self, result):
        super().__init__(result.describe())
        self.result = result


class ScenarioItem(pytest.Item):
    def __init__(self, *, kind, **kwargs):
        super().__init__(**kwargs)
        self.kind = kind
        self.result = None

    def runtest(self):
        try:
            target = _start(self.config, self.kind)
        except TallixError as error:
            pytest.fail(str(error), pytrace=False)
        with target:
            self.result = run_scenario(self.path, target)
        if self.result.result == "skipped":  # its target line names the other kind
            pytest.skip(f"not for the {'board' if self.kind == 'board' else 'simulator'} (its target line)")
        if not self.result.passed:
            raise ScenarioFailed(self.result)

    def repr_failure(self, excinfo, style=None):
        if isinstance(excinfo.value, ScenarioFailed):
            return str(excinfo.value)
        if isinstance(excinfo.value, TallixError):
            return f"{self.path}: {excinfo.value}"
        return super().repr_failure(excinfo)

    def reportinfo(self):
        return self.path, 0, f"scenario {Path(self.path).name} on {self.kind}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    # A skipped scenario is reported at its file, not at the plugin's line that skipped it.
    if isinstance(item, ScenarioItem) and report.skipped and isinstance(report.longrepr, tuple):
        report.longrepr = (str(item.path), None, report.longrepr[2])
