# The package from this source tree when it is not installed, and its plugin.
import sys
from pathlib import Path

try:
    import tallix  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

pytest_plugins = ["tallix.pytest_plugin"]
