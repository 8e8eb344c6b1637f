"""Fresh targets: a tallix-headless or tallix-board of its own in a private
directory (its working directory, so a fresh game, and its pipe directory)."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from ._programs import find_image, find_program
from .client import Client
from .errors import TallixError

_STOP_GRACE = 5.0  # seconds between SIGTERM and SIGKILL
_TAIL_LINES = 5
_POLL = 0.005  # seconds between looks at a starting target
_RETRY = 0.02  # seconds before a query that failed at once is asked again


def _die_with_parent():
    # Linux: the target gets SIGTERM when the test process dies, so none is left behind.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Target(Client):
    """A client of the target's pipe, and the running program itself.

    As a context manager it stops the program on exit (SIGTERM: the program
    saves and exits); stop() does the same and raises TallixError when the
    program did not end with exit code 0.
    """

    def __init__(self, kind, program, arguments, directory, pipe, timeout, bin_dir):
        self.kind = kind  # "simulator" or "board"
        self.program = program
        self.program_name = Path(program).name
        if directory is None:
            self.directory = Path(tempfile.mkdtemp(prefix=f"tallix-{kind}-"))
            self._remove_directory = True
        else:
            self.directory = Path(directory).resolve()
            self.directory.mkdir(mode=0o700, parents=True, exist_ok=True)
            self._remove_directory = False
        self.log_path = self.directory / f"{self.program_name}.log"
        pipe_dir = self.directory / "pipes"
        super().__init__(pipe_dir=pipe_dir, pipe=pipe, timeout=timeout, board=kind == "board",
                         bin_dir=bin_dir, name=f"{self.program_name} in {self.directory}")
        self.returncode = None
        command = [program, "--test-bench", str(self.pipe), "--pipe-dir", str(pipe_dir), *arguments]
        with open(self.log_path, "wb") as log:
            try:
                self.process = subprocess.Popen(
                    command, cwd=self.directory, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True, preexec_fn=_die_with_parent if sys.platform == "linux" else None)
            except OSError as error:
                self._clean_up()
                raise TallixError(f"cannot start {program}: {error.strerror}") from None
        try:
            self._wait_until_offered()
        except BaseException:
            self._end_process()
            self._clean_up()
            raise

    def _wait_until_offered(self):
        # A query, given the limit tallix-bench run gives a target (twice the
        # time-out), which keeps trying to connect until the pipe is offered;
        # watched beside the program, so one that ends is reported at once.
        # A query that fails at once (a pipe directory the program has yet to
        # make, or to refuse) is asked again until the limit.
        limit = 2 * self.timeout
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            probe = subprocess.Popen(
                [self.bench, *self._options(max(left, 0.001)), "show", "--json"], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
            try:
                while probe.poll() is None and self.process.poll() is None:
                    time.sleep(_POLL)
            finally:
                if probe.poll() is None:
                    probe.kill()
                _, said = probe.communicate()
            code = self.process.poll()
            if code is not None:
                raise TallixError(f"{self.program_name} {self._describe(code)} before it offered its pipe"
                                  f"{self.last_output()}")
            if probe.returncode == 0:
                return
            if time.monotonic() >= deadline:
                raise TallixError(f"{self.program_name} did not offer its pipe within {limit:g} s "
                                  f"({said.strip().removeprefix('tallix-bench: ')}){self.last_output()}")
            time.sleep(_RETRY)

    @staticmethod
    def _describe(code):
        return f"was killed by signal {-code}" if code < 0 else f"exited with code {code}"

    def last_output(self):
        """'; it said:' and the program's last lines of output, or nothing when it wrote none."""
        try:
            lines = self.log_path.read_text(errors="replace").splitlines()
        except OSError:
            return ""
        if not lines:
            return ""
        return "; it said:" + "".join(f"\n    {line}" for line in lines[-_TAIL_LINES:])

    @property
    def output(self):
        """All the program has written so far (standard output and error)."""
        try:
            return self.log_path.read_text(errors="replace")
        except OSError:
            return ""

    def _end_process(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(_STOP_GRACE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.returncode = self.process.returncode

    def _clean_up(self):
        if self._remove_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def stop(self):
        """Stops the program (it saves first); TallixError unless it ended with exit code 0."""
        if self.returncode is not None:
            return self.returncode
        self.close()
        self._end_process()
        said = self.last_output()
        self._clean_up()
        if self.returncode != 0:
            raise TallixError(f"{self.program_name} {self._describe(self.returncode)} when stopped{said}")
        return self.returncode

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.stop()
        else:
            try:
                self.stop()
            except TallixError:
                pass  # the error under way says more
        return False


def start_simulator(dir=None, pipe=1, timeout=5.0, bin_dir=None, program=None):
    """A fresh tallix-headless in dir (created, mode 0700; a temporary one removed
    afterwards when dir is None), serving input pipe `pipe` once it answers."""
    return Target("simulator", program or find_program("tallix-headless", bin_dir), [], dir, pipe, timeout,
                  bin_dir)


def start_board(image=None, dir=None, pipe=1, timeout=5.0, bin_dir=None, program=None, args=()):
    """A fresh tallix-board running the firmware image (default: $TALLIX_IMAGE or
    the source tree's build) in dir, as start_simulator; args go to tallix-board
    (for example ["--supply", "2.2"])."""
    image = find_image(image)
    return Target("board", program or find_program("tallix-board", bin_dir), [*args, image], dir, pipe, timeout,
                  bin_dir)
