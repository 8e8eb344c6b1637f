#!/usr/bin/env python3
"""The image checker must pass the real image and catch each fault planted
in a copy of it."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import check_image
from elf_image import ElfImage

ELF = None


def section_header_offset(image, name):
    shoff = struct.unpack_from("<I", image.data, 32)[0]
    shentsize = struct.unpack_from("<H", image.data, 46)[0]
    for i, s in enumerate(image.sections):
        if s.name == name:
            return shoff + i * shentsize
    raise KeyError(name)


class Planted(unittest.TestCase):
    def setUp(self):
        self.image = ElfImage(ELF)
        self.vectors = self.image.section(".vectors")

    def patched_word(self, file_offset, value):
        data = bytearray(ELF)
        struct.pack_into("<I", data, file_offset, value)
        return bytes(data)

    def header_field(self, name, field, value):
        # Section header words: name, type, flags, addr, offset, size, ...
        return self.patched_word(section_header_offset(self.image, name) + 4 * field, value)

    def assertCaught(self, data, words):
        problems = check_image.check(data)
        self.assertTrue(any(all(w in p for w in words) for p in problems),
                        f"expected a problem with {words}, got {problems}")

    def test_real_image_passes(self):
        self.assertEqual(check_image.check(ELF), [])

    def test_vector_loading_from_the_wrong_word(self):
        for at in (0x04, 0x08, 0x0C, 0x10, 0x1C):
            with self.subTest(vector=at):
                word = self.image.word(self.vectors, at)
                data = self.patched_word(self.vectors.offset + at, word + 4)
                self.assertCaught(data, [f"vector {at:#04x}"])

    def test_irq_vector_not_loading_irq_handler(self):
        data = self.patched_word(self.vectors.offset + 0x18, 0xE59FF000 | 0x04)
        self.assertCaught(data, ["vector 0x18"])

    def test_reserved_vector_not_looping(self):
        data = self.patched_word(self.vectors.offset + 0x14, 0xE1A00000)
        self.assertCaught(data, ["reserved vector"])

    def test_handler_word_holding_another_address(self):
        data = self.patched_word(self.vectors.offset + 0x30, 0x00100001)
        self.assertCaught(data, ["FIQ_Handler"])

    def test_interrupt_controller_base_missing(self):
        data = self.patched_word(self.vectors.offset + 0x84, 0)
        self.assertCaught(data, ["interrupt controller"])

    def test_vectors_of_the_wrong_size(self):
        self.assertCaught(self.header_field(".vectors", 5, 132), [".vectors is 132 bytes"])

    def test_section_inside_the_record(self):
        # The backup sections are empty in this image: give one a size too.
        data = bytearray(self.header_field("BACKUP_ZERO", 3, 0x00300020))
        struct.pack_into("<I", data, section_header_offset(self.image, "BACKUP_ZERO") + 20, 16)
        self.assertCaught(bytes(data), ["BACKUP_ZERO", "game record"])

    def test_ram_sections_outside_ram(self):
        for name in (".bss", ".data", "CSTACK", "IRQ_STACK"):
            with self.subTest(section=name):
                s = self.image.section(name)
                if s.size == 0:
                    continue
                moved = self.header_field(name, 3, 0x00201000 - s.size // 2)
                self.assertCaught(moved, [name, "not inside RAM"])

    def patched_symbol(self, name, value):
        return self.patched_word(self.image.symbols[name].file_offset + 4, value)

    def test_start_up_addresses(self):
        cstack = self.image.section("CSTACK")
        cases = [("__cstack_end", cstack.addr + cstack.size - 4, "not the end of CSTACK"),
                 ("__backup_start", 0x00300020, "__backup_start"),
                 ("__backup_zero_start", 0x00300000, "__backup_zero_start"),
                 ("__backup_init_start", 0x00200100, "initial image of BACKUP"),
                 ("__ram_image_load", 0x00100100, "RAM image")]
        for name, value, words in cases:
            with self.subTest(symbol=name):
                self.assertCaught(self.patched_symbol(name, value), [words])

    def test_stack_too_big_for_ram(self):
        self.assertCaught(self.header_field("CSTACK", 5, 0x1000), ["CSTACK", "not inside RAM"])


class CommandLine(unittest.TestCase):
    """Run as a user would: a clear message and status 2 for bad input, no
    traceback; 0 for a good image, 1 for a faulty one."""

    def run_checker(self, *args):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_image.py")
        return subprocess.run([sys.executable, script, *args], capture_output=True, text=True)

    def file_with(self, data):
        f = tempfile.NamedTemporaryFile(delete=False)
        f.write(data)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_bad_input_is_reported_not_raised(self):
        cases = [((), "required"),
                 (("/nonexistent/firmware.elf",), "cannot read"),
                 ((self.file_with(b"not an image\n"),), "not a 32-bit little-endian ELF"),
                 ((self.file_with(b""),), "not a 32-bit little-endian ELF"),
                 ((self.file_with(ELF[:1000]),), "damaged ELF"),
                 (("a.elf", "b.elf"), "unrecognized arguments")]
        for args, words in cases:
            with self.subTest(args=args):
                result = self.run_checker(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_help_describes_the_checks(self):
        result = self.run_checker("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("vector table", result.stdout)

    def test_exit_status_follows_the_checks(self):
        good = self.run_checker(self.file_with(ELF))
        self.assertEqual((good.returncode, good.stdout.strip()), (0, "image checks passed"))
        vectors = ElfImage(ELF).section(".vectors")
        data = bytearray(ELF)
        struct.pack_into("<I", data, vectors.offset + 0x14, 0xE1A00000)
        bad = self.run_checker(self.file_with(bytes(data)))
        self.assertEqual(bad.returncode, 1)
        self.assertIn("reserved vector", bad.stdout)


if __name__ == "__main__":
    with open(sys.argv.pop(1), "rb") as f:
        ELF = f.read()
    unittest.main()
