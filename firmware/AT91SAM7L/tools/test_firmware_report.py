#!/usr/bin/env python3
"""The stack report over call graphs made up here: the deepest chain wins,
and recursion, unbounded frames and unknown pointer calls are refused."""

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


if __name__ == "__main__":
    unittest.main()
