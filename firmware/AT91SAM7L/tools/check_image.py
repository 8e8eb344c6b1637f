#!/usr/bin/env python3
"""Checks the linked firmware image: the exception vector table, where the
sections lie, and that the game record's 40 bytes of backup RAM stay free.
Exit status 1 and one line per problem when a check fails; 2 when the file
cannot be read as an ELF image."""

import argparse
import sys

from elf_image import ElfImage, load

FLASH = (0x00100000, 0x00100000 + 128 * 1024)
RAM = (0x00200000, 0x00200000 + 4 * 1024)
BACKUP = (0x00300000, 0x00300000 + 2 * 1024)
RECORD = (0x00300000, 0x00300028)
VECTORS_SIZE = 136
RAM_SECTIONS = (".vectors", ".data", ".bss", ".noinit", "IRQ_STACK", "CSTACK")

LDR_PC = 0xE59FF000  # ldr pc, [pc, #imm]
BRANCH_SELF = 0xEAFFFFFE  # b .

# Vector offset -> offset of the word it loads the program counter from.
VECTOR_WORDS = {0x04: 0x20, 0x08: 0x24, 0x0C: 0x28, 0x10: 0x2C, 0x1C: 0x30}
HANDLER_WORDS = {0x20: "Undefined_Handler", 0x24: "SWI_Handler", 0x28: "Prefetch_Handler",
                 0x2C: "Abort_Handler", 0x30: "FIQ_Handler"}


def inside(start, size, region):
    return region[0] <= start and start + size <= region[1]


def overlaps(start, size, region):
    return start < region[1] and region[0] < start + size


def loaded_word_offset(word, at):
    """Offset in the table that an 'ldr pc, [pc, #imm]' at offset at reads."""
    if word & 0xFFFFF000 != LDR_PC:
        return None
    return at + 8 + (word & 0xFFF)


def check_vectors(image, problems):
    vectors = image.section(".vectors")
    if vectors is None:
        problems.append("no .vectors section")
        return
    if vectors.size != VECTORS_SIZE:
        problems.append(f".vectors is {vectors.size} bytes, not {VECTORS_SIZE}")
        return
    if vectors.addr != RAM[0]:
        problems.append(f".vectors runs at {vectors.addr:#010x}, not at the start of RAM")
    if vectors.lma != FLASH[0]:
        problems.append(f".vectors is stored at {vectors.lma:#010x}, not at the start of flash")
    symbols = image.symbols
    base = vectors.addr

    def symbol(name):
        if name not in symbols:
            problems.append(f"symbol {name} missing")
            return None
        return symbols[name].value

    def expect_load(at, target_offset, what):
        word = image.word(vectors, at)
        got = loaded_word_offset(word, at)
        if got != target_offset:
            problems.append(f"vector {at:#04x} ({what}) is {word:#010x}, "
                            f"not a load of the word at {target_offset:#04x}")

    for at, word_at in VECTOR_WORDS.items():
        expect_load(at, word_at, HANDLER_WORDS[word_at])
    if image.word(vectors, 0x14) != BRANCH_SELF:
        problems.append(f"reserved vector 0x14 is {image.word(vectors, 0x14):#010x}, not a loop")
    for word_at, name in HANDLER_WORDS.items():
        want = symbol(name)
        if want is not None and image.word(vectors, word_at) != want:
            problems.append(f"word {word_at:#04x} holds {image.word(vectors, word_at):#010x}, "
                            f"not {name} ({want:#010x})")
    irq = symbol("irqHandler")
    if irq is not None and irq != base + 0x34:
        problems.append(f"irqHandler at {irq - base:#x} in .vectors, not at 0x34")
    for at, name in ((0x00, "resetHandler"), (0x18, "irqHandler")):
        word = image.word(vectors, at)
        target = loaded_word_offset(word, at)
        want = symbol(name)
        if target is None or not 0 <= target <= VECTORS_SIZE - 4:
            problems.append(f"vector {at:#04x} ({name}) is {word:#010x}, not a load from the table")
        elif want is not None and image.word(vectors, target) != want:
            problems.append(f"vector {at:#04x} loads {image.word(vectors, target):#010x}, "
                            f"not {name} ({want:#010x})")
    if image.word(vectors, VECTORS_SIZE - 4) != 0xFFFFF000:
        problems.append("the interrupt controller's base does not end .vectors")
    ends = [image.word(vectors, VECTORS_SIZE - 12), image.word(vectors, VECTORS_SIZE - 8)]
    wanted = [symbols.get("resetHandler"), symbols.get("irqHandler")]
    if None not in wanted and sorted(ends) != sorted(s.value for s in wanted):
        problems.append("the addresses of resetHandler and irqHandler do not end .vectors")
    reset = symbol("resetHandler")
    if reset is not None and not FLASH[0] <= reset < FLASH[1]:
        problems.append(f"resetHandler at {reset:#010x} is not in flash")


def check_places(image, problems):
    for s in image.sections:
        if not s.allocated or s.size == 0:
            continue
        if overlaps(s.addr, s.size, RECORD):
            problems.append(f"{s.name} ({s.addr:#010x}, {s.size} bytes) overlaps the game record")
        if s.name in RAM_SECTIONS and not inside(s.addr, s.size, RAM):
            problems.append(f"{s.name} ({s.addr:#010x}, {s.size} bytes) is not inside RAM")
        if s.has_contents and s.lma != s.addr and not inside(s.lma, s.size, FLASH):
            problems.append(f"image of {s.name} at {s.lma:#010x} is not in flash")
        if s.has_contents and s.lma == s.addr and not inside(s.addr, s.size, FLASH):
            problems.append(f"{s.name} at {s.addr:#010x} has contents outside flash")
        in_some = any(inside(s.addr, s.size, r) for r in (FLASH, RAM, BACKUP))
        if not in_some:
            problems.append(f"{s.name} ({s.addr:#010x}, {s.size} bytes) is outside the memories")
    for name in ("IRQ_STACK", "CSTACK"):
        if image.section(name) is None or image.section(name).size == 0:
            problems.append(f"no {name}")
    for sym in image.symbols.values():
        if sym.name == "TheApplication":
            continue
        if sym.kind == 1 and overlaps(sym.value, max(sym.size, 1), RECORD):  # STT_OBJECT
            problems.append(f"{sym.name} is linked into the game record")
    record = image.symbols.get("TheApplication")
    if record is None or record.value != RECORD[0]:
        problems.append("TheApplication is not at 0x00300000")


def check_startup_symbols(image, problems):
    """The addresses the reset handler and the run-time start work from."""
    symbols = image.symbols

    def value(name):
        return symbols[name].value if name in symbols else None

    for stack, end in (("IRQ_STACK", "__irq_stack_end"), ("CSTACK", "__cstack_end")):
        s = image.section(stack)
        if s is None or value(end) is None:
            continue
        if value(end) != s.addr + s.size:
            problems.append(f"{end} ({value(end):#010x}) is not the end of {stack}")
        if value(end) % 8:
            problems.append(f"{end} ({value(end):#010x}) is not 8-byte aligned")
    for name in ("__backup_start", "__backup_zero_start"):
        if value(name) is None or value(name) < RECORD[1] or value(name) >= BACKUP[1]:
            problems.append(f"{name} is not in backup RAM clear of the game record")
    init = value("__backup_init_start")
    if init is None or not FLASH[0] <= init < FLASH[1]:
        problems.append("the initial image of BACKUP (__backup_init_start) is not in flash")
    vectors = image.section(".vectors")
    if vectors is not None and (value("__ram_image_start") != vectors.addr or
                                value("__ram_image_load") != vectors.lma):
        problems.append("the RAM image copied at start does not begin with .vectors")


def check(data):
    return check_image(ElfImage(data))


def check_image(image):
    problems = []
    check_vectors(image, problems)
    check_places(image, problems)
    check_startup_symbols(image, problems)
    return problems


def main():
    parser = argparse.ArgumentParser(
        description="Check the linked firmware image: the exception vector table, where the "
                    "sections lie, and that the game record's 40 bytes at 0x00300000 stay free. "
                    "Prints one line per problem; exit status 1 when there is one.")
    parser.add_argument("elf", help="the linked firmware image (firmware.elf)")
    args = parser.parse_args()
    problems = check_image(load(parser, args.elf))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("image checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
