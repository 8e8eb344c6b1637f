"""Scenario files run on a running target, through tallix-bench run (which
reads the file and runs its steps) and its JSON report."""

import json
import os
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import List, Optional

from .errors import TallixError


@dataclass
class Step:
    line: int
    step: str    # as written, without its comment
    result: str  # "passed", "failed" or "not run"


@dataclass
class Failure:
    line: int
    step: str
    message: str  # one line
    detail: str   # what was expected and shown, with the pictures


@dataclass
class ScenarioResult:
    file: str
    result: str  # "passed", "failed", "error", or "skipped" for a target it is not for
    steps: List[Step] = field(default_factory=list)
    steps_run: int = 0
    failure: Optional[Failure] = None
    seconds: float = 0.0

    @property
    def passed(self):
        return self.result == "passed"

    def describe(self):
        """The failing step and what differed, as tallix-bench run prints it."""
        if self.failure is None:
            return f"{self.file}: {self.result} ({self.steps_run} of {len(self.steps)} steps)"
        where = f"{self.file}:{self.failure.line}: {self.failure.step}" if self.failure.line else self.file
        return f"{where}\n{self.failure.detail or '  ' + self.failure.message + chr(10)}"


def _result(entry):
    failure = entry.get("failure")
    return ScenarioResult(
        file=entry["file"], result=entry["result"], steps=[Step(**step) for step in entry["steps"]],
        steps_run=entry["steps_run"], seconds=entry["seconds"],
        failure=None if failure is None else Failure(**failure))


def run_scenario(path, target):
    """Runs the scenario file at path on target (a Client or Target: its pipe as
    it is, the game as it stands) and returns its ScenarioResult. A file that
    cannot be read or breaks the grammar raises TallixError."""
    with tempfile.TemporaryDirectory(prefix="tallix-run-") as scratch:
        report = os.path.join(scratch, "report.json")
        args = [target.bench, "run", "--pipe", str(target.pipe), "--timeout", f"{target.timeout:g}",
                "--json", report]
        if target.pipe_dir is not None:
            args += ["--pipe-dir", target.pipe_dir]
        if target.board:
            args += ["--target", "board"]
        done = subprocess.run(args + ["--", str(path)], capture_output=True, text=True, errors="replace",
                              stdin=subprocess.DEVNULL)
        if not os.path.exists(report):
            message = done.stderr.strip().removeprefix("tallix-bench: ") or f"exit code {done.returncode}"
            raise TallixError(f"scenario {path} on {target.name}: {message}")
        with open(report, encoding="utf-8", errors="replace") as file:
            entries = json.load(file)["scenarios"]
    if len(entries) != 1:
        raise TallixError(f"tallix-bench run gave {len(entries)} results for one scenario")
    return _result(entries[0])
