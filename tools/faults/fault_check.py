#!/usr/bin/env python3
"""The fault catalogue's check: every known firmware fault must fail the board suite.

Each patch in firmware/faults/ plants one fault into a copy of the sources
(its first paragraph says what the fault does). For each, the board image is
built from the patched copy and the board suite of an existing host build
(the board tests on the real image and the scenario files on tallix-board)
runs on it. A fault that no test catches fails the check; for the others it
names the tests that caught it.

    tools/faults/fault_check.py [--build build/host] [--only NAME]... [--jobs N]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FAULTS = ROOT / "firmware" / "faults"


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def source_files():
    """The tracked and new (not ignored) files of the working tree."""
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                         stdout=subprocess.PIPE, check=True).stdout
    return [Path(p.decode()) for p in out.split(b"\0") if p and not p.startswith(b"build/")]


def copy_tree(files, dest):
    for rel in files:
        src = ROOT / rel
        if not src.is_file():
            continue  # deleted in the working tree
        target = dest / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, target)


def describe(patch):
    text = patch.read_text().split("\n\n", 1)[0]
    return " ".join(text.split())


def build_image(src):
    """The board image of the tree at src, or an error text."""
    for cmd in (["cmake", "--preset", "board"], ["cmake", "--build", "--preset", "board", "--target", "firmware"]):
        result = run(cmd, cwd=src)
        if result.returncode != 0:
            return None, result.stdout[-3000:]
    return src / "build" / "board" / "firmware" / "AT91SAM7L" / "firmware.elf", None


def board_suite(build, image, jobs):
    """Names of the failing tests of the board suite on image (empty: it passed)."""
    env = dict(os.environ, TALLIX_BOARD_IMAGE=str(image))
    failed = []
    tests = run(["ctest", "--test-dir", str(build), "-R", r"^board\.", "-j", str(jobs), "--timeout", "120"], env=env)
    ran = re.search(r"tests failed out of (\d+)", tests.stdout)
    if ran is None or int(ran.group(1)) == 0:
        raise SystemExit(f"fault-check: the board suite did not run in {build}:\n{tests.stdout[-2000:]}")
    listing = tests.stdout.split("The following tests FAILED:", 1)
    if len(listing) == 2:
        for line in listing[1].splitlines():
            m = re.match(r"\s*\d+ - (\S+)", line)
            if m:
                failed.append(m.group(1))
    elif tests.returncode != 0:
        failed.append("ctest (" + tests.stdout.strip().splitlines()[-1] + ")")
    bench = build / "tools" / "bench" / "tallix-bench"
    board = build / "tools" / "board" / "tallix-board"
    scenarios = run([str(bench), "run", "-j", str(min(jobs, 4)), "--target", "board", "--board", str(board),
                     "--image", str(image), str(ROOT / "scenarios"), str(ROOT / "scenarios" / "board")])
    if scenarios.returncode != 0:
        names = re.findall(r"^FAIL\S*\s+(\S+)", scenarios.stdout, re.M)
        failed += ["scenario " + n for n in names] or ["scenarios on the board (exit " + str(scenarios.returncode) + ")"]
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "host"),
                        help="host build with the board tests, tallix-board and tallix-bench (default build/host)")
    parser.add_argument("--only", action="append", default=[], help="check only this fault (repeatable)")
    parser.add_argument("--jobs", type=int, default=6, help="tests run in parallel (default 6)")
    parser.add_argument("--keep", action="store_true", help="keep the patched trees (their path is printed)")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    if not (build / "tests" / "board" / "board_tests").exists():
        sys.exit(f"fault-check: no board tests in {build}: build the host preset first (make build-host)")
    patches = sorted(FAULTS.glob("*.patch"))
    if args.only:
        unknown = set(args.only) - {p.stem for p in patches}
        if unknown:
            sys.exit("fault-check: no such fault: " + ", ".join(sorted(unknown)))
        patches = [p for p in patches if p.stem in args.only]
    if not patches:
        sys.exit(f"fault-check: no patches in {FAULTS}")

    files = source_files()
    # Inside the build tree: every patched copy lies at the same depth, so a
    # compiler cache that keys on relative paths finds the unchanged files.
    (ROOT / "build").mkdir(exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="fault-check-", dir=ROOT / "build"))
    pristine = work / "pristine"
    copy_tree(files, pristine)
    missed = []
    try:
        for patch in patches:
            name = patch.stem
            print(f"== {name}: {describe(patch)}", flush=True)
            src = work / name
            shutil.copytree(pristine, src, symlinks=True)
            applied = run(["patch", "-p1", "--forward", "--batch", "-i", str(patch)], cwd=src)
            if applied.returncode != 0:
                print(f"   the patch no longer applies:\n{applied.stdout}")
                missed.append(name)
                continue
            image, error = build_image(src)
            if image is None:
                print(f"   the patched image does not build:\n{error}")
                missed.append(name)
                continue
            failed = board_suite(build, image, args.jobs)
            if failed:
                shown = ", ".join(failed[:4]) + (f" and {len(failed) - 4} more" if len(failed) > 4 else "")
                print(f"   caught by {len(failed)} test(s): {shown}", flush=True)
            else:
                print("   NOT CAUGHT: the board suite passes with this fault", flush=True)
                missed.append(name)
            if not args.keep:
                shutil.rmtree(src, ignore_errors=True)
    finally:
        if args.keep:
            print(f"patched trees kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if missed:
        print(f"fault-check: {len(missed)} of {len(patches)} fault(s) not caught: {', '.join(missed)}")
        return 1
    print(f"fault-check: all {len(patches)} fault(s) caught")
    return 0


if __name__ == "__main__":
    sys.exit(main())
