#!/usr/bin/env python3
"""The stack report over call graphs made up here: the deepest chain wins,
and recursion, unbounded frames and unknown pointer calls are refused."""

import os
import subprocess
import sys
import tempfile
import unittest

import firmware_report as report


def graph(text, binary=None, indirect=()):
    frames, calls, names = {}, {}, {}
    report.parse_callgraph(text, frames, calls, names)
    return report.StackGraph(frames, calls, names, binary or {}, indirect)


def node(title, frame=None, kind="static"):
    size = f"\\n{frame} bytes ({kind})" if frame is not None else ""
    return f'node: {{ title: "{title}" label: "{title}()\\nfile.cpp:1:1{size}" }}\n'


def edge(a, b):
    return f'edge: {{ sourcename: "{a}" targetname: "{b}" label: "file.cpp:2:2" }}\n'


class StackDepth(unittest.TestCase):
    def test_deepest_chain_is_taken(self):
        g = graph(node("main", 8) + node("a", 16) + node("b", 100) + node("c", 40) +
                  edge("main", "a") + edge("main", "b") + edge("a", "c"))
        depth, chain = g.depth(g.find("main"))
        self.assertEqual(depth, 108)
        self.assertEqual(chain, ["main", "b"])

    def test_library_function_measured_from_the_image(self):
        g = graph(node("main", 8) + node("__aeabi_uidiv") + edge("main", "__aeabi_uidiv"),
                  binary={"__aeabi_uidiv": [12, {"__helper"}], "__helper": [20, set()]})
        self.assertEqual(g.depth(g.find("main"))[0], 40)

    def test_recursion_is_refused(self):
        g = graph(node("main", 8) + node("a", 8) + node("b", 8) +
                  edge("main", "a") + edge("a", "b") + edge("b", "a"))
        with self.assertRaisesRegex(report.Unbounded, "recursion"):
            g.depth(g.find("main"))

    def test_unbounded_dynamic_frame_is_refused(self):
        g = graph(node("main", 8) + node("a", 32, "dynamic") + edge("main", "a"))
        with self.assertRaisesRegex(report.Unbounded, "dynamic"):
            g.depth(g.find("main"))

    def test_bounded_dynamic_frame_counts(self):
        g = graph(node("main", 8) + node("a", 32, "dynamic,bounded") + edge("main", "a"))
        self.assertEqual(g.depth(g.find("main"))[0], 40)

    def test_pointer_call_needs_known_targets(self):
        text = (node("main", 8) + node("tick", 48) + node("__indirect_call") +
                edge("main", "__indirect_call"))
        with self.assertRaisesRegex(report.Unbounded, "pointer"):
            graph(text).depth("main")
        g = graph(text, indirect=["tick"])
        self.assertEqual(g.depth("main")[0], 56)

    def test_function_without_any_figure_is_refused(self):
        g = graph(node("main", 8) + node("mystery") + edge("main", "mystery"))
        with self.assertRaisesRegex(report.Unbounded, "mystery"):
            g.depth(g.find("main"))


class CommandLine(unittest.TestCase):
    """Bad input gives a clear message and status 2, not a traceback."""

    def run_report(self, *args):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firmware_report.py")
        return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)

    def test_bad_input_is_reported_not_raised(self):
        with tempfile.TemporaryDirectory() as directory:
            not_elf = os.path.join(directory, "firmware.elf")
            with open(not_elf, "w") as f:
                f.write("not an image\n")
            cases = [(("--elf", not_elf), "required"),
                     (("--elf", not_elf, "--callgraph-dir", os.path.join(directory, "none")),
                      "no call graph directory"),
                     (("--elf", os.path.join(directory, "missing.elf"), "--callgraph-dir", directory),
                      "cannot read"),
                     (("--elf", not_elf, "--callgraph-dir", directory),
                      "not a 32-bit little-endian ELF")]
            for args, words in cases:
                with self.subTest(args=args):
                    result = self.run_report(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(words, result.stderr)
                    self.assertNotIn("Traceback", result.stderr)

    def test_help_names_every_option(self):
        result = self.run_report("--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--elf", "--callgraph-dir", "--objdump", "--interrupt-roots"):
            self.assertIn(option, result.stdout)
        self.assertIn("worst-case stack", result.stdout)


if __name__ == "__main__":
    unittest.main()
