#!/usr/bin/env python3
"""Puts a movie into a copy of a prebuilt moviesaver program, with no compiler.

    fill_program.py TEMPLATE MOVIE OUTPUT

The Linux program (ELF) finds its movie in the section `.moviesaver.movie`, which it maps from its
own file at start-up; the section is added at the end of the copy (or replaced there). The Windows
program (PE) carries it as the resource MPEG/SRC1: the copy gets a new resource section holding the
template's whole resource tree (icon, version, ...) with the movie as SRC1, and its resource
directory, image size and checksum are set for it. Either way the movie is read back from the made
program and compared before it counts as made. Standard library only: a user's machine needs no
binutils.
"""
import os
import shutil
import struct
import sys

SECTION = b".moviesaver.movie"
PAGE = 4096
CHUNK = 1 << 22  # the movie is read and copied in pieces of this size


class FillError(Exception):
    pass


def _pad(out, alignment):
    extra = -out.tell() % alignment
    out.write(b"\0" * extra)


def _copy_movie(movie, out):
    """Appends the movie to out, copied by the system (no trip through this process) where it can."""
    out.flush()
    with open(movie, "rb") as f:
        size, done = os.fstat(f.fileno()).st_size, 0
        try:
            while done < size:
                copied = os.copy_file_range(f.fileno(), out.fileno(), size - done, done)
                if copied == 0:
                    break
                done += copied
        except OSError:
            pass  # a file system that cannot: the rest the plain way
        out.seek(0, os.SEEK_END)
        f.seek(done)
        shutil.copyfileobj(f, out, CHUNK)


def _same_bytes(path, offset, movie):
    """Whether the file holds the movie's bytes at the offset."""
    with open(path, "rb") as made, open(movie, "rb") as want:
        made.seek(offset)
        while True:
            a = want.read(CHUNK)
            if made.read(len(a)) != a:
                return False
            if not a:
                return True


# --- Linux: ELF -----------------------------------------------------------------------------------
class Elf:
    def __init__(self, head):
        if head[:4] != b"\x7fELF":
            raise FillError("not an ELF program")
        self.wide = head[4] == 2
        self.order = "<" if head[5] == 1 else ">"
        o = self.order
        if self.wide:
            self.sh_at, self.shentsize_at, self.shnum_at = 0x28, 0x3A, 0x3C
            self.sh_format = o + "IIQQQQIIQQ"
            (self.shoff,) = struct.unpack_from(o + "Q", head, 0x28)
        else:
            self.sh_at, self.shentsize_at, self.shnum_at = 0x20, 0x2E, 0x30
            self.sh_format = o + "IIIIIIIIII"
            (self.shoff,) = struct.unpack_from(o + "I", head, 0x20)
        self.shentsize, self.shnum, self.shstrndx = struct.unpack_from(o + "HHH", head, self.shentsize_at)
        if self.shnum == 0 or self.shentsize != struct.calcsize(self.sh_format) or self.shstrndx >= self.shnum:
            raise FillError("an ELF program without a usable section table")

    def sections(self, read):
        """The section headers and the section names, read(offset, size) reading the program."""
        table = read(self.shoff, self.shnum * self.shentsize)
        headers = [list(struct.unpack_from(self.sh_format, table, i * self.shentsize))
                   for i in range(self.shnum)]
        names = headers[self.shstrndx]
        strings = read(names[4], names[5])
        return headers, strings

    @staticmethod
    def name(strings, header):
        return strings[header[0]:strings.index(b"\0", header[0])]


def read_elf_movie(path):
    """(file offset, size) of the movie a Linux program carries, or None."""
    with open(path, "rb") as f:
        elf = Elf(f.read(PAGE))

        def read(offset, size):
            f.seek(offset)
            return f.read(size)

        headers, strings = elf.sections(read)
    for header in headers:
        if elf.name(strings, header) == SECTION:
            return header[4], header[5]
    return None


def fill_elf(template, movie, output):
    with open(template, "rb") as f:
        data = f.read()
    elf = Elf(data)
    headers, strings = elf.sections(lambda offset, size: data[offset:offset + size])
    found = [h for h in headers if elf.name(strings, h) == SECTION]
    with open(output, "wb") as out:
        out.write(data)
        if found:
            header = found[0]
        else:
            # A new name in a new copy of the section names, and a new section header.
            names = headers[elf.shstrndx]
            _pad(out, 8)
            names[4], names[5] = out.tell(), len(strings) + len(SECTION) + 1
            out.write(strings + SECTION + b"\0")
            header = [len(strings), 1, 0, 0, 0, 0, 0, 0, PAGE, 0]  # SHT_PROGBITS, not loaded
            headers.append(header)
        # Page-aligned, so that the program maps it straight from its file.
        _pad(out, PAGE)
        header[4], header[5] = out.tell(), os.path.getsize(movie)
        _copy_movie(movie, out)
        _pad(out, 8)
        shoff = out.tell()
        for h in headers:
            out.write(struct.pack(elf.sh_format, *h))
        out.seek(elf.sh_at)
        out.write(struct.pack(elf.order + ("Q" if elf.wide else "I"), shoff))
        out.seek(elf.shnum_at)
        out.write(struct.pack(elf.order + "H", len(headers)))
    os.chmod(output, os.stat(template).st_mode & 0o7777 | 0o111)
    carried = read_elf_movie(output)
    if carried is None or carried[1] != os.path.getsize(movie) or not _same_bytes(output, carried[0], movie):
        raise FillError(f"the movie read back from {output} is not the one put in")


# --- Windows: PE ----------------------------------------------------------------------------------
RESOURCE_DIR = 2
RT_MPEG, RES_SRC1 = "MPEG", "SRC1"


class Pe:
    def __init__(self, data):
        if data[:2] != b"MZ":
            raise FillError("not a Windows program")
        (self.pe_at,) = struct.unpack_from("<I", data, 0x3C)
        if data[self.pe_at:self.pe_at + 4] != b"PE\0\0":
            raise FillError("not a Windows program")
        self.coff = self.pe_at + 4
        self.nsections, = struct.unpack_from("<H", data, self.coff + 2)
        optional_size, = struct.unpack_from("<H", data, self.coff + 16)
        self.opt = self.coff + 20
        magic, = struct.unpack_from("<H", data, self.opt)
        if magic not in (0x10B, 0x20B):
            raise FillError("a Windows program of an unknown kind")
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, self.opt + 32)
        self.size_of_image_at, self.size_of_headers_at, self.checksum_at = self.opt + 56, self.opt + 60, self.opt + 64
        self.init_data_at = self.opt + 8
        dirs_at = self.opt + (96 if magic == 0x10B else 112)
        self.ndirs, = struct.unpack_from("<I", data, dirs_at - 4)
        if self.ndirs <= RESOURCE_DIR:
            raise FillError("a Windows program without a resource directory entry")
        self.resource_dir_at = dirs_at + 8 * RESOURCE_DIR
        self.sections_at = self.opt + optional_size
        self.sections = [list(struct.unpack_from("<8sIIIIIIHHI", data, self.sections_at + 40 * i))
                         for i in range(self.nsections)]

    def offset(self, rva):
        for name, vsize, va, rawsize, rawptr, *_ in self.sections:
            if va <= rva < va + max(vsize, rawsize) and rva - va < rawsize:
                return rawptr + rva - va
        raise FillError(f"a resource at {rva:#x} lies in no section")


def read_resources(data, pe):
    """The resource tree as a list of (type, name, language, codepage, file offset, size)."""
    rva, _ = struct.unpack_from("<II", data, pe.resource_dir_at)
    if not rva:
        return []
    base = pe.offset(rva)
    found = []

    def label(entry):
        if entry & 0x80000000:
            at = base + (entry & 0x7FFFFFFF)
            length, = struct.unpack_from("<H", data, at)
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry

    def walk(at, path):
        named, numbered = struct.unpack_from("<HH", data, at + 12)
        for i in range(named + numbered):
            entry, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
            key = path + (label(entry),)
            if target & 0x80000000:
                if len(key) < 3:
                    walk(base + (target & 0x7FFFFFFF), key)
            elif len(key) == 3:
                data_rva, size, codepage = struct.unpack_from("<III", data, base + target)
                found.append((*key, codepage, pe.offset(data_rva), size))

    walk(base, ())
    return found


def _order(key):
    # Named entries first, by name in capitals, then numbered ones by number.
    return (0, key.upper(), 0) if isinstance(key, str) else (1, "", key)


def build_resource_section(entries, movie_size, section_rva):
    """The bytes of a resource section (without the movie's own bytes, which end it) and where in
    it the movie starts."""
    tree = {}
    for kind, name, lang, codepage, blob in entries:
        tree.setdefault(kind, {}).setdefault(name, {})[lang] = (codepage, blob)

    # Sizes first: every directory, then the strings, then the data entries, then the data.
    def dir_size(children):
        return 16 + 8 * len(children)

    size = dir_size(tree)
    for kind in sorted(tree, key=_order):
        size += dir_size(tree[kind])
        for name in sorted(tree[kind], key=_order):
            size += dir_size(tree[kind][name])
    labels = sorted({k for k in tree if isinstance(k, str)} |
                    {n for k in tree for n in tree[k] if isinstance(n, str)})
    label_at = {}
    for text in labels:
        label_at[text] = size
        size += 2 + 2 * len(text)
    size += -size % 4
    leaves = [(k, n, lang) for k in sorted(tree, key=_order) for n in sorted(tree[k], key=_order)
              for lang in sorted(tree[k][n])]
    entries_at = size
    size += 16 * len(leaves)
    data_at = {}
    # The movie's bytes come last, after everything laid out here.
    for leaf in sorted(leaves, key=lambda leaf: tree[leaf[0]][leaf[1]][leaf[2]][1] is None):
        size += -size % 8
        data_at[leaf] = size
        k, n, lang = leaf
        blob = tree[k][n][lang][1]
        size += movie_size if blob is None else len(blob)

    out = bytearray(size - movie_size)  # the movie's own bytes, last, are not laid out here

    def label(key):
        return 0x80000000 | label_at[key] if isinstance(key, str) else key

    def write_dir(at, children, targets):
        names = sum(1 for c in children if isinstance(c, str))
        struct.pack_into("<IIHHHH", out, at, 0, 0, 0, 0, names, len(children) - names)
        for i, child in enumerate(children):
            struct.pack_into("<II", out, at + 16 + 8 * i, label(child), targets[i])

    # Lay the directories out breadth by breadth: root, the types, then each type's names.
    at = dir_size(tree)
    kinds = sorted(tree, key=_order)
    kind_at = {}
    for kind in kinds:
        kind_at[kind] = at
        at += dir_size(tree[kind])
    name_at = {}
    for kind in kinds:
        for name in sorted(tree[kind], key=_order):
            name_at[(kind, name)] = at
            at += dir_size(tree[kind][name])
    write_dir(0, kinds, [0x80000000 | kind_at[k] for k in kinds])
    leaf_index = {leaf: i for i, leaf in enumerate(leaves)}
    for kind in kinds:
        names = sorted(tree[kind], key=_order)
        write_dir(kind_at[kind], names, [0x80000000 | name_at[(kind, n)] for n in names])
        for name in names:
            langs = sorted(tree[kind][name])
            write_dir(name_at[(kind, name)], langs,
                      [entries_at + 16 * leaf_index[(kind, name, lang)] for lang in langs])
    for text in labels:
        struct.pack_into("<H", out, label_at[text], len(text))
        encoded = text.encode("utf-16-le")
        out[label_at[text] + 2:label_at[text] + 2 + len(encoded)] = encoded
    movie_at = None
    for i, leaf in enumerate(leaves):
        k, n, lang = leaf
        codepage, blob = tree[k][n][lang]
        length = movie_size if blob is None else len(blob)
        struct.pack_into("<IIII", out, entries_at + 16 * i, section_rva + data_at[leaf], length, codepage, 0)
        if blob is None:
            movie_at = data_at[leaf]
        else:
            out[data_at[leaf]:data_at[leaf] + length] = blob
    return bytes(out), movie_at


def _word_sum(data):
    """The sum of the 16-bit little-endian words of an even-length piece, modulo 0xFFFF: as 2**16
    is 1 modulo 0xFFFF, so is 2**64, and 64-bit words can be summed instead."""
    whole = len(data) - len(data) % 8
    total = sum(memoryview(data)[:whole].cast("Q"))
    return (total + int.from_bytes(data[whole:], "little")) % 0xFFFF


_movie_sums = {}


def _movie_word_sum(movie):
    """The movie's word sum, worked out once however many Windows programs carry it."""
    status = os.stat(movie)
    key = (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)
    if key not in _movie_sums:
        total = 0
        with open(movie, "rb") as f:
            while chunk := f.read(CHUNK):  # CHUNK is even, so every chunk starts on a word
                total = (total + _word_sum(chunk + b"\0" * (len(chunk) % 2))) % 0xFFFF
        _movie_sums[key] = total
    return _movie_sums[key]


def pe_checksum(path, checksum_at, movie=None, movie_at=0):
    """The checksum Windows' image loader and tools compute: the 16-bit words summed with their
    carries folded back, plus the file's length; the checksum field itself counts as zero. The
    movie's bytes, at an even offset, are summed once for all programs (their sum modulo 0xFFFF is
    all that counts)."""
    length = os.path.getsize(path)
    movie_size = os.path.getsize(movie) if movie else 0
    total = _movie_word_sum(movie) if movie else 0
    with open(path, "rb") as f:
        # A movie of odd length shares its last word with the zero byte of padding after it.
        after = movie_at + movie_size + movie_size % 2
        for start, end in ((0, movie_at), (after, length)) if movie else ((0, length),):
            f.seek(start)
            at = start
            while at < end:
                chunk = bytearray(f.read(min(CHUNK, end - at)))
                if at <= checksum_at < at + len(chunk):
                    chunk[checksum_at - at:checksum_at - at + 4] = b"\0\0\0\0"
                if len(chunk) % 2:
                    chunk.append(0)
                total = (total + _word_sum(chunk)) % 0xFFFF
                at += len(chunk)
    nonzero = total == 0 and length > 0
    return ((0xFFFF if nonzero else total) + length) & 0xFFFFFFFF


def fill_pe(template, movie, output):
    with open(template, "rb") as f:
        data = bytearray(f.read())
    pe = Pe(data)
    movie_size = os.path.getsize(movie)
    entries = [(kind, name, lang, codepage, bytes(data[at:at + size]))
               for kind, name, lang, codepage, at, size in read_resources(data, pe)
               if not (kind == RT_MPEG and name == RES_SRC1)]
    # Language 0 (neutral) with the ANSI code page, as the resource compiler gives SRC1 today.
    entries.append((RT_MPEG, RES_SRC1, 1033, 0, None))

    # A new section header after the last one, where the headers have room for it.
    header_at = pe.sections_at + 40 * pe.nsections
    first_raw = min(s[4] for s in pe.sections if s[4])
    size_of_headers, = struct.unpack_from("<I", data, pe.size_of_headers_at)
    if header_at + 40 > min(first_raw, size_of_headers):
        raise FillError("the Windows program has no room for another section")
    last = max(pe.sections, key=lambda s: s[2])
    rva = last[2] + max(last[1], last[3])
    rva += -rva % pe.section_alignment
    head, movie_at = build_resource_section(entries, movie_size, rva)
    raw_at = len(data) + (-len(data) % pe.file_alignment)
    virtual_size = movie_at + movie_size
    raw_size = virtual_size + (-virtual_size % pe.file_alignment)

    # The old resources stay where they are, unnamed as such; the directory points at the new ones.
    for i, s in enumerate(pe.sections):
        if s[0].rstrip(b"\0") == b".rsrc":
            data[pe.sections_at + 40 * i:pe.sections_at + 40 * i + 8] = b".rsrc0\0\0"
    struct.pack_into("<8sIIIIIIHHI", data, header_at, b".rsrc", virtual_size, rva, raw_size, raw_at,
                     0, 0, 0, 0, 0x40000040)  # initialised data, readable
    struct.pack_into("<H", data, pe.coff + 2, pe.nsections + 1)
    struct.pack_into("<II", data, pe.resource_dir_at, rva, virtual_size)
    image = rva + virtual_size
    struct.pack_into("<I", data, pe.size_of_image_at, image + (-image % pe.section_alignment))
    initialised, = struct.unpack_from("<I", data, pe.init_data_at)
    struct.pack_into("<I", data, pe.init_data_at, (initialised + raw_size) & 0xFFFFFFFF)
    struct.pack_into("<I", data, pe.checksum_at, 0)
    with open(output, "wb") as out:
        out.write(data)
        out.write(b"\0" * (raw_at - len(data)))
        out.write(head)
        _copy_movie(movie, out)
        _pad(out, pe.file_alignment)
        end = out.tell()
    if end - raw_at != raw_size:
        raise FillError("the Windows program's new section came out the wrong size")
    with open(output, "r+b") as out:
        out.seek(pe.checksum_at)
        out.write(struct.pack("<I", pe_checksum(output, pe.checksum_at, movie, raw_at + movie_at)))
    os.chmod(output, os.stat(template).st_mode & 0o7777)

    carried = read_pe_movie(output)
    if carried is None or carried[1] != movie_size or not _same_bytes(output, carried[0], movie):
        raise FillError(f"the movie read back from {output} is not the one put in")


def read_pe_movie(path):
    """(file offset, size) of the movie a Windows program carries, or None."""
    with open(path, "rb") as f:
        head = f.read(PAGE)
        pe = Pe(head)
        rva, size = struct.unpack_from("<II", head, pe.resource_dir_at)
        if not rva:
            return None
        # The whole file up to the resource tree's end, not the data the tree points to beyond it.
        f.seek(0)
        data = f.read(pe.offset(rva) + min(size, 1 << 20))
    for kind, name, _, _, at, length in read_resources(data, pe):
        if kind == RT_MPEG and name == RES_SRC1:
            return at, length
    return None


def fill(template, movie, output):
    """Writes OUTPUT: the template carrying the movie."""
    with open(template, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        fill_elf(template, movie, output)
    elif magic[:2] == b"MZ":
        fill_pe(template, movie, output)
    else:
        raise FillError(f"{template} is not a moviesaver program")


def main(argv):
    if len(argv) != 4:
        print("usage: fill_program.py TEMPLATE MOVIE OUTPUT", file=sys.stderr)
        return 2
    try:
        fill(argv[1], argv[2], argv[3])
    except (FillError, OSError) as e:
        try:
            os.unlink(argv[3])
        except OSError:
            pass
        print(f"fill_program: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
