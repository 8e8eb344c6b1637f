"""Reads what the image checks need from a 32-bit little-endian ELF file:
sections with their run (VMA) and load (LMA) addresses, and symbols."""

import struct
from dataclasses import dataclass

SHF_ALLOC = 0x2
SHT_NOBITS = 8
SHT_SYMTAB = 2
PT_LOAD = 1


@dataclass
class Section:
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int
    lma: int

    @property
    def allocated(self):
        return bool(self.flags & SHF_ALLOC)

    @property
    def has_contents(self):
        return self.type != SHT_NOBITS


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    kind: int  # STT_*
    file_offset: int  # of the symbol table entry


class ElfImage:
    def __init__(self, data: bytes):
        if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise ValueError("not a 32-bit little-endian ELF file")
        self.data = data
        try:
            self._parse(data)
        except (struct.error, IndexError, ValueError, UnicodeDecodeError):
            raise ValueError("damaged ELF file: its tables run past the end or out of order") from None

    def _parse(self, data):
        (self.entry, phoff, shoff) = struct.unpack_from("<III", data, 24)
        (phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from("<HHHHH", data, 42)
        self.segments = []
        for i in range(phnum):
            p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz = struct.unpack_from(
                "<IIIIII", data, phoff + i * phentsize)
            if p_type == PT_LOAD:
                self.segments.append((p_offset, p_vaddr, p_paddr, p_filesz, p_memsz))
        raw = []
        for i in range(shnum):
            raw.append(struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize))
        names = raw[shstrndx][4] if shnum else 0
        self.sections = []
        self._raw = raw
        for (name, stype, flags, addr, offset, size, link, info, align, entsize) in raw:
            section = Section(self._string(names, name), stype, flags, addr, offset, size, addr)
            if section.allocated and section.has_contents and size:
                section.lma = self._load_address(section)
            self.sections.append(section)
        self.symbols = self._read_symbols()

    def _string(self, table_offset, index):
        start = table_offset + index
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode()

    def _load_address(self, section):
        for (p_offset, p_vaddr, p_paddr, p_filesz, p_memsz) in self.segments:
            if p_offset <= section.offset < p_offset + p_filesz and \
                    p_vaddr <= section.addr < p_vaddr + p_memsz:
                return p_paddr + (section.addr - p_vaddr)
        return section.addr

    def _read_symbols(self):
        symbols = {}
        for (name, stype, flags, addr, offset, size, link, info, align, entsize) in self._raw:
            if stype != SHT_SYMTAB:
                continue
            strings = self._raw[link][4]
            for i in range(size // 16):
                st_name, st_value, st_size, st_info, st_other, st_shndx = struct.unpack_from(
                    "<IIIBBH", self.data, offset + i * 16)
                if st_name:
                    symbols.setdefault(self._string(strings, st_name),
                                       Symbol(self._string(strings, st_name), st_value, st_size,
                                              st_info & 0xF, offset + i * 16))
        return symbols

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def contents(self, section):
        return self.data[section.offset:section.offset + section.size]

    def word(self, section, offset):
        return struct.unpack_from("<I", self.data, section.offset + offset)[0]


def load(parser, path):
    """The image at path, or the parser's usage error saying what is wrong."""
    try:
        with open(path, "rb") as f:
            return ElfImage(f.read())
    except OSError as e:
        parser.error(f"cannot read {path}: {e.strerror}")
    except ValueError as e:
        parser.error(f"{path}: {e}")
