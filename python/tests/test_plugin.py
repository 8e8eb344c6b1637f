"""The plugin as a user meets it: a pytest run over scenario files and Python
tests together, on both targets, under pytest-xdist with four workers."""

import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent
SCENARIOS = SOURCE / "scenarios"

WORKER_TEST = '''
import os, pathlib

def test_each_worker_has_targets_of_its_own(tallix_target, tmp_path_factory):
    record = pathlib.Path(os.environ["TALLIX_TEST_RECORD"])
    with open(record, "a") as out:
        out.write(f"{os.environ.get('PYTEST_XDIST_WORKER')} {tallix_target.kind} {tallix_target.pipe_dir} "
                  f"{tallix_target.process.pid}\\n")
    tallix_target.press("4711N")
    tallix_target.expect("Too Small", 4711)  # a fresh game: nobody else's keys

def test_a_failing_expect(tallix_target):
    tallix_target.press("9000N")
    tallix_target.expect("Too Small", 9000)
'''


def test_scenarios_and_tests_on_both_targets_with_four_workers(tmp_path, request):
    suite = tmp_path / "suite"
    shutil.copytree(SCENARIOS, suite / "scenarios")
    failing = (SCENARIOS / "too_big.scenario").read_text().replace('expect "WON!" 4', 'expect "WON!" 3')
    (suite / "scenarios" / "too_big_fails.scenario").write_text(failing)
    for worker in range(4):
        (suite / f"test_worker_{worker}.py").write_text(WORKER_TEST if worker else WORKER_TEST.split("\ndef test_a_failing")[0])
    record = tmp_path / "targets.txt"
    report = tmp_path / "report.xml"
    command = [sys.executable, "-m", "pytest", "-p", "tallix.pytest_plugin", "-p", "no:cacheprovider",
               "-n", "4", "--tallix-target=both", f"--junitxml={report}", f"--rootdir={suite}", "-rs", str(suite)]
    for option in ("--tallix-bin", "--tallix-image"):
        if request.config.getoption(option):
            command.append(f"{option}={request.config.getoption(option)}")
    environment = dict(os.environ, TALLIX_TEST_RECORD=str(record),
                       PYTHONPATH=os.pathsep.join([str(SOURCE / "python"), os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=120)
    output = run.stdout + run.stderr
    assert run.returncode == 1, output  # the failures planted, nothing else
    assert "gw0 [" in output and "gw3 [" in output and "gw4" not in output  # four workers collected

    cases = {}
    for case in ElementTree.parse(report).iter("testcase"):
        outcome = "passed"
        for child in case:
            if child.tag in ("failure", "error", "skipped"):
                outcome = child.tag
        cases[(case.get("classname"), case.get("name"))] = outcome
    for file in sorted(SCENARIOS.glob("*.scenario")):
        for kind in ("sim", "board"):
            assert cases[("scenarios." + file.name, kind)] == "passed", (file.name, kind, output)
    assert cases[("scenarios.too_big_fails.scenario", "sim")] == "failure"
    assert cases[("scenarios.too_big_fails.scenario", "board")] == "failure"
    assert cases[("scenarios.board.switch_off.scenario", "board")] == "passed"
    assert cases[("scenarios.board.switch_off.scenario", "sim")] == "skipped"
    assert cases[("scenarios.simulator.codes_off_the_face.scenario", "sim")] == "passed"
    assert cases[("scenarios.simulator.codes_off_the_face.scenario", "board")] == "skipped"
    for worker in range(1, 4):
        for kind in ("sim", "board"):
            assert cases[(f"test_worker_{worker}", f"test_a_failing_expect[{kind}]")] == "failure"

    # A failing scenario names its step and shows the display; a failing
    # expect shows both displays.
    assert 'too_big_fails.scenario:9: expect "WON!" 3' in output
    assert 'shown:    text "WON!", number "4"' in output
    assert output.count("  expected display:\n") >= 6 and output.count("  shown display:\n") >= 6

    # Every test had targets of its own, each in a directory of its own, on the four workers.
    lines = [line.split() for line in record.read_text().splitlines()]
    assert len(lines) == 8
    assert len({pipe_dir for _, _, pipe_dir, _ in lines}) == 8
    assert len({pid for _, _, _, pid in lines}) == 8
    assert {worker for worker, _, _, _ in lines} <= {"gw0", "gw1", "gw2", "gw3"}
