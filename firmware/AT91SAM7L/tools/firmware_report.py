#!/usr/bin/env python3
"""Flash and RAM use of the firmware image and its worst-case stack depth.

The depth comes from the compiler's per-function stack usage and call graph
(-fstack-usage, -fcallgraph-info=su); run-time library functions that the
compiler did not see are measured from their prologues in the linked image.
Interrupt handlers run on the supervisor stack on top of main, after the
interrupt entry's own five saved words. The board's service interrupts share
one priority and so never nest; a spurious interrupt may still arrive on top
of one. Fails when the depth does not fit CSTACK, or cannot be bounded
(recursion, unbounded dynamic frames, indirect calls to unknown targets)."""

import argparse
import os
import re
import subprocess
import sys

from elf_image import load

FLASH = (0x00100000, 0x00100000 + 128 * 1024)
RAM = (0x00200000, 0x00200000 + 4 * 1024)
STACKS = ("IRQ_STACK", "CSTACK")
IRQ_ENTRY_BYTES = 5 * 4  # r1-r3, r12, lr pushed on the supervisor stack
INDIRECT = "__indirect_call"

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")


class Unbounded(Exception):
    pass


def read_callgraphs(directories):
    frames, calls, names = {}, {}, {}
    for directory in directories:
        for root, _, files in os.walk(directory):
            for f in files:
                if f.endswith(".ci"):
                    with open(os.path.join(root, f)) as ci:
                        parse_callgraph(ci.read(), frames, calls, names)
    return frames, calls, names


def parse_callgraph(text, frames, calls, names):
    for title, label in NODE.findall(text):
        names.setdefault(title, label.split("\\n")[0])
        m = FRAME.search(label)
        if m:
            kind = m.group(2)
            if "dynamic" in kind and "bounded" not in kind:
                frames[title] = None
            else:
                frames[title] = max(frames.get(title) or 0, int(m.group(1)))
    for source, target in EDGE.findall(text):
        calls.setdefault(source, set()).add(target)


def disassembled_functions(objdump, elf, symbols):
    """Frame bytes and direct callees of every function in the image, also
    under each other name (alias) that its address carries."""
    out = subprocess.run([objdump, "-d", elf], check=True, capture_output=True, text=True).stdout
    functions, current = {}, None
    start = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
    by_address = {}
    push = re.compile(r"\t(?:push|stmdb\tsp!,|stmfd\tsp!,)\s*\{([^}]*)\}")
    sub = re.compile(r"\tsub\tsp, (?:sp, )?#(\d+)")
    call = re.compile(r"\t(?:bl|b|blx)(?:\.n|\.w)?\t[0-9a-f]+ <([^>+]+)>")
    for line in out.splitlines():
        m = start.match(line)
        if m:
            current = functions.setdefault(m.group(2), [0, set()])
            by_address[int(m.group(1), 16)] = current
            continue
        if current is None:
            continue
        m = push.search(line)
        if m:
            current[0] += 4 * len([r for r in m.group(1).split(",") if r.strip()])
        m = sub.search(line)
        if m:
            current[0] += int(m.group(1))
        m = call.search(line)
        if m:
            current[1].add(m.group(1))
    for sym in symbols.values():
        if sym.kind == 2 and sym.name not in functions and (sym.value & ~1) in by_address:  # STT_FUNC
            functions[sym.name] = by_address[sym.value & ~1]
    return functions


def matches(title, name):
    mangled = f"{len(name)}{name}E"
    return title == name or title.endswith(":" + name) or mangled in title


class StackGraph:
    def __init__(self, frames, calls, names, binary, indirect_targets):
        self.frames, self.calls, self.names, self.binary = frames, calls, names, binary
        self.indirect = [t for t in frames if any(matches(t, n) for n in indirect_targets)]
        self.memo = {}

    def symbol(self, title):
        return title.split(":")[-1]

    def frame(self, title):
        if title in self.frames:
            if self.frames[title] is None:
                raise Unbounded(f"{self.names.get(title, title)} has an unbounded dynamic frame")
            return self.frames[title]
        if self.symbol(title) in self.binary:
            return self.binary[self.symbol(title)][0]
        raise Unbounded(f"no stack figure for {self.names.get(title, title)}")

    def callees(self, title):
        if title in self.frames:
            targets = set(self.calls.get(title, ()))
            if INDIRECT in targets:
                targets.discard(INDIRECT)
                if not self.indirect:
                    raise Unbounded(f"{self.names.get(title, title)} calls through a pointer")
                targets.update(self.indirect)
            return targets
        if self.symbol(title) in self.binary:
            own = self.symbol(title)
            return {c for c in self.binary[own][1] if c != own}
        return set()

    def depth(self, title, path=()):
        """Deepest stack from entering title, and the call chain that takes it."""
        if title in path:
            raise Unbounded("recursion: " + " -> ".join(self.names.get(t, t) for t in path + (title,)))
        if title in self.memo:
            return self.memo[title]
        best, chain = 0, []
        for callee in self.callees(title):
            d, c = self.depth(callee, path + (title,))
            if d > best:
                best, chain = d, c
        result = (self.frame(title) + best, [title] + chain)
        self.memo[title] = result
        return result

    def find(self, name):
        found = [t for t in set(self.frames) | set(self.names) if matches(t, name) and t in self.frames]
        if not found:
            raise Unbounded(f"no function {name} in the call graph")
        return found[0]

    def describe(self, chain):
        return " -> ".join(f"{self.names.get(t, t)} [{self.frame(t)}]" for t in chain)


def memory_use(image):
    flash = sum(s.size for s in image.sections
                if s.allocated and s.has_contents and FLASH[0] <= s.lma < FLASH[1])
    ram = sum(s.size for s in image.sections
              if s.allocated and RAM[0] <= s.addr < RAM[1] and s.name not in STACKS)
    stacks = {name: (image.section(name).size if image.section(name) else 0) for name in STACKS}
    return flash, ram, stacks


def main():
    parser = argparse.ArgumentParser(
        description="Print the flash and RAM use of the firmware image and its worst-case "
                    "stack depth; exit status 1 when the depth does not fit CSTACK or cannot "
                    "be bounded. Build with -fstack-usage -fcallgraph-info=su.")
    parser.add_argument("--elf", required=True, help="the linked firmware image (firmware.elf)")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump",
                        help="objdump for the image, to measure library functions "
                             "(default: %(default)s)")
    parser.add_argument("--callgraph-dir", action="append", required=True, metavar="DIR",
                        help="directory searched for the compiler's .ci call graphs; "
                             "may be given more than once")
    parser.add_argument("--root", default="main",
                        help="function the thread of control starts in (default: %(default)s)")
    parser.add_argument("--interrupt-roots", nargs="+", default=[], metavar="FUNCTION",
                        help="interrupt handlers; the deepest is added on top of the root")
    parser.add_argument("--spurious-roots", nargs="+", default=[], metavar="FUNCTION",
                        help="handlers that may arrive on top of an interrupt handler")
    parser.add_argument("--indirect-targets", nargs="+", default=[], metavar="FUNCTION",
                        help="functions that calls through a pointer may reach")
    args = parser.parse_args()

    for directory in args.callgraph_dir:
        if not os.path.isdir(directory):
            parser.error(f"no call graph directory {directory}")
    image = load(parser, args.elf)
    flash, ram, stacks = memory_use(image)
    print(f"flash: {flash} of {FLASH[1] - FLASH[0]} bytes")
    print(f"RAM: {ram} bytes static + IRQ_STACK {stacks['IRQ_STACK']} + CSTACK {stacks['CSTACK']}"
          f" = {ram + sum(stacks.values())} of {RAM[1] - RAM[0]} bytes")

    frames, calls, names = read_callgraphs(args.callgraph_dir)
    if not frames:
        parser.error("no .ci call graphs under " + ", ".join(args.callgraph_dir) +
                     " (compile with -fcallgraph-info=su)")
    try:
        binary = disassembled_functions(args.objdump, args.elf, image.symbols)
    except OSError as e:
        parser.error(f"cannot run {args.objdump}: {e.strerror}")
    except subprocess.CalledProcessError as e:
        parser.error(f"{args.objdump} failed on {args.elf} (exit status {e.returncode}) "
                     f"{e.stderr.strip()}".rstrip())
    graph = StackGraph(frames, calls, names, binary, args.indirect_targets)
    try:
        main_depth, main_chain = graph.depth(graph.find(args.root))
        print(f"stack of {args.root}: {main_depth} bytes: {graph.describe(main_chain)}")
        total = main_depth
        for label, roots in (("interrupt", args.interrupt_roots), ("spurious", args.spurious_roots)):
            if not roots:
                continue
            depth, chain = max(graph.depth(graph.find(r)) for r in roots)
            print(f"deepest {label} handler: {IRQ_ENTRY_BYTES} + {depth} bytes: {graph.describe(chain)}")
            total += IRQ_ENTRY_BYTES + depth
    except Unbounded as e:
        print(f"error: stack depth cannot be bounded: {e}", file=sys.stderr)
        return 1
    print(f"worst-case stack: {total} of {stacks['CSTACK']} bytes of CSTACK")
    if total > stacks["CSTACK"]:
        print(f"error: worst-case stack {total} does not fit CSTACK ({stacks['CSTACK']})",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
