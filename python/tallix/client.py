"""A client of one test-bench input pipe.

Every request is one tallix-bench call: the bytes of the pipe, the LCD
dump's format and the reading of the display back as text stay in the
project's C++, and this module reads tallix-bench's JSON.
"""

import json
import subprocess
import time
from collections.abc import Sequence

from ._programs import find_program
from .errors import TallixError

SEGMENT_LINES = 40
COMMON_LINES = 10


class Lcd(Sequence):
    """The 400 segments, lit or not: index 40 * common + segment (COM0-9, SEG0-39)."""

    def __init__(self, dump, segments):
        self.dump = dump  # the 160 hex digits of the test-bench dump
        self._lit = tuple(c == "1" for row in segments for c in row)
        if len(segments) != COMMON_LINES or len(self._lit) != COMMON_LINES * SEGMENT_LINES:
            raise TallixError(f"tallix-bench gave {len(self._lit)} segments, not 400")

    def __getitem__(self, index):
        return self._lit[index]

    def __len__(self):
        return len(self._lit)

    def segment(self, common, line):
        """Whether SEG<line> on COM<common> is lit."""
        if not (0 <= common < COMMON_LINES and 0 <= line < SEGMENT_LINES):
            raise IndexError(f"no segment SEG{line} on COM{common}")
        return self._lit[common * SEGMENT_LINES + line]

    def __eq__(self, other):
        return isinstance(other, Lcd) and other._lit == self._lit

    def __hash__(self):
        return hash(self._lit)

    def __repr__(self):
        return f"Lcd({self.dump!r})"


class Display:
    """What the display showed at one moment."""

    def __init__(self, answer):
        self.text = answer["text"]
        self.number = answer["number"]
        self.indicators = tuple(answer["indicators"])
        self.lcd = Lcd(answer["lcd"], answer["segments"])
        self.picture = answer["picture"]

    def __repr__(self):
        return f"Display(text={self.text!r}, number={self.number!r}, indicators={self.indicators!r})"


class Client:
    """Input pipe `pipe` of a simulator, window or board serving pipes in `pipe_dir`.

    `timeout` (seconds) limits connecting and every answer. `board` says the
    target is the emulated board, where wait() is virtual time.
    """

    def __init__(self, pipe_dir=None, pipe=1, timeout=5.0, board=False, bin_dir=None, name=None):
        if not 1 <= int(pipe) <= 5:
            raise ValueError(f"pipe is 1 to 5, not {pipe}")
        if not timeout > 0:
            raise ValueError(f"timeout is a number of seconds above 0, not {timeout}")
        self.pipe_dir = None if pipe_dir is None else str(pipe_dir)
        self.pipe = int(pipe)
        self.timeout = float(timeout)
        self.board = bool(board)
        self.bin_dir = bin_dir
        self.bench = find_program("tallix-bench", bin_dir)
        self.name = name or f"pipe {self.pipe}" + (f" in {self.pipe_dir}" if self.pipe_dir else "")
        self._closed = False

    # ---- requests -------------------------------------------------------------

    def press(self, letters):
        """Sends the keys named by their letters ("4711N"); returns once they were handled."""
        self._bench("press", str(letters))

    def keys(self, *codes):
        """Sends key codes (keys(42, 54) or keys([42, 54])); returns once they were handled."""
        if len(codes) == 1 and not isinstance(codes[0], int):
            codes = tuple(codes[0])
        if not codes:
            raise ValueError("keys needs at least one key code")
        self._bench("keys", *(str(int(code)) for code in codes))

    def display(self):
        """The display now: text, number, indicators, lcd and picture, from one query."""
        output = self._bench("show", "--json")
        try:
            return Display(json.loads(output))
        except (ValueError, KeyError, TypeError) as error:
            raise TallixError(f"tallix-bench show --json gave no display ({error}): {output[:200]!r}") from None

    @property
    def text(self):
        """The dot-matrix line read back as text."""
        return self.display().text

    @property
    def number(self):
        """The number line read back as text ("4711", "-1.5E-10")."""
        return self.display().number

    @property
    def indicators(self):
        """The lit indicators by name."""
        return self.display().indicators

    @property
    def lcd(self):
        """The 400 segments (an Lcd); .dump holds the 160 hex digits."""
        return self.display().lcd

    def show(self):
        """The picture tallix-bench show draws."""
        return self.display().picture

    def expect(self, text, number):
        """Raises AssertionError, with the expected and the shown display, unless they are shown."""
        __tracebackhide__ = True  # pytest: the failure is the caller's line
        shown = self.display()
        if shown.text == text and shown.number == str(number):
            return shown
        expected = json.loads(self._bench("draw", str(text), str(number), "--json", connect=False))
        raise AssertionError(
            f"the display of {self.name} differs\n"
            f'  expected: text "{text}", number "{number}"\n'
            f'  shown:    text "{shown.text}", number "{shown.number}"\n'
            f"  expected display:\n{expected['picture']}"
            f"  shown display:\n{shown.picture}"
        )

    def wait(self, ms):
        """Lets ms milliseconds pass: virtual time on the board, wall time on a simulator
        (which has no timer: nothing changes there)."""
        ms = int(ms)
        if ms < 0:
            raise ValueError("wait needs 0 or more milliseconds")
        if self.board:
            self._bench("board-wait", str(ms), extra_timeout=ms / 1000.0)
        else:
            self._check_open()
            time.sleep(ms / 1000.0)

    # ---- life ---------------------------------------------------------------------

    def close(self):
        """Ends the client; the target keeps running."""
        self._closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return f"<{type(self).__name__} {self.name}>"

    def _check_open(self):
        if self._closed:
            raise TallixError(f"the client of {self.name} is closed")

    def _options(self, timeout=None):
        options = ["--pipe", str(self.pipe), "--timeout", f"{timeout or self.timeout:g}"]
        if self.pipe_dir is not None:
            options[:0] = ["--pipe-dir", self.pipe_dir]
        return options

    def _bench(self, *command, extra_timeout=0.0, connect=True):
        self._check_open()
        args = [self.bench] + (self._options() if connect else []) + list(command)
        # tallix-bench keeps to the time-out itself; this limit only catches a hung call.
        limit = 2 * self.timeout + extra_timeout + 5
        try:
            done = subprocess.run(args, capture_output=True, text=True, errors="replace",
                                  stdin=subprocess.DEVNULL, timeout=limit)
        except subprocess.TimeoutExpired:
            raise TallixError(f"tallix-bench {' '.join(command)} on {self.name} took more than {limit:g} s") from None
        if done.returncode != 0:
            message = done.stderr.strip().removeprefix("tallix-bench: ") or f"exit code {done.returncode}"
            raise TallixError(f"{' '.join(command)} on {self.name}: {message}")
        return done.stdout


def connect(pipe_dir=None, pipe=1, timeout=5.0, board=False, bin_dir=None):
    """A client of input pipe `pipe` in `pipe_dir` (default: tallix-bench's, from
    $TALLIX_PIPE_DIR and so on), checked with one query: a TallixError now when
    no target serves it within `timeout` seconds."""
    client = Client(pipe_dir=pipe_dir, pipe=pipe, timeout=timeout, board=board, bin_dir=bin_dir)
    client.display()
    return client
