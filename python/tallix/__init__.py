"""Tallix from Python: drive the simulator (tallix-headless) and the emulated
board (tallix-board) through their test-bench pipes, with tallix-bench.

    import tallix
    with tallix.start_simulator() as sim:
        sim.press("4711N")
        sim.expect("Too Small", 4711)
"""

from .client import Client, Display, Lcd, connect
from .errors import TallixError
from .scenario import ScenarioResult, Step, run_scenario
from .targets import Target, start_board, start_simulator

__all__ = ["Client", "Display", "Lcd", "ScenarioResult", "Step", "Target", "TallixError", "connect",
           "run_scenario", "start_board", "start_simulator"]
