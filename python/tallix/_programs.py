"""Finding the Tallix programs and the board image.

Order: the directory given (a directory holding the programs, or a build
tree such as build/host), else $TALLIX_BIN likewise (either, when set, is
the only place looked in), else the build tree of the source tree this
package sits in (when used without installing), else the build tree under
the current directory (an installed package used from a clone's root), else
PATH. The image likewise: given, $TALLIX_IMAGE, the board preset's build.
"""

import os
import shutil
from pathlib import Path

from .errors import TallixError

# Where the host preset's build tree puts each program.
_BUILD_TREE_PLACES = {
    "tallix-bench": "tools/bench",
    "tallix-headless": "simulator/headless",
    "tallix-board": "tools/board",
}
_SOURCE_TREE = Path(__file__).resolve().parent.parent.parent
_IMAGE_IN_BUILD = "build/board/firmware/AT91SAM7L/firmware.elf"


def _runnable(path):
    return path.is_file() and os.access(path, os.X_OK)


def _in_directory(directory, name):
    directory = Path(directory)
    for candidate in (directory / name, directory / _BUILD_TREE_PLACES[name] / name):
        if _runnable(candidate):
            return candidate
    return None


def find_program(name, bin_dir=None):
    """The path of tallix-bench, tallix-headless or tallix-board."""
    # A directory that was named is the only place looked in.
    for directory, how in ((bin_dir, "--tallix-bin or bin_dir="), (os.environ.get("TALLIX_BIN"), "TALLIX_BIN")):
        if directory:
            found = _in_directory(directory, name)
            if found:
                return str(found)
            raise TallixError(f"{name} not found in {directory} (nor in {directory}/{_BUILD_TREE_PLACES[name]}), "
                              f"the directory {how} names")
    for tree in (_SOURCE_TREE, Path.cwd()):
        found = _in_directory(tree / "build" / "host", name)
        if found:
            return str(found)
    on_path = shutil.which(name)
    if on_path:
        return on_path
    raise TallixError(
        f"{name} not found: give the directory of the programs or the build tree "
        f"(build/host) with --tallix-bin or bin_dir=, set TALLIX_BIN, or put it on PATH"
    )


def find_image(image=None):
    """The board's firmware image: the one given, $TALLIX_IMAGE, or the source tree's build."""
    for candidate in (image, os.environ.get("TALLIX_IMAGE")):
        if candidate:
            if not Path(candidate).is_file():
                raise TallixError(f"firmware image {candidate}: no such file")
            return str(Path(candidate).resolve())
    for tree in (_SOURCE_TREE, Path.cwd()):
        if (tree / _IMAGE_IN_BUILD).is_file():
            return str((tree / _IMAGE_IN_BUILD).resolve())
    raise TallixError(
        "no firmware image: give --tallix-image FILE (pytest), image=, or set TALLIX_IMAGE "
        "(the board preset builds build/board/firmware/AT91SAM7L/firmware.elf)"
    )
