"""Reads what the tests look at in a Windows executable: its headers, the DLLs it imports and its
resources."""
import struct

MACHINE_I386 = 0x014C
MACHINE_AMD64 = 0x8664
PE32 = 0x10B
PE32_PLUS = 0x20B
SUBSYSTEM_GUI = 2

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16

DIR_IMPORT = 1
DIR_RESOURCE = 2
DIR_DELAY_IMPORT = 13


class PEError(Exception):
    pass


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if data[:2] != b"MZ":
            raise PEError(f"{path}: no MZ header")
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] != b"PE\0\0":
            raise PEError(f"{path}: no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, header + 4)
        optional = header + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic not in (PE32, PE32_PLUS):
            raise PEError(f"{path}: unknown optional header magic {self.magic:#x}")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        count_at = optional + (92 if self.magic == PE32 else 108)
        count = struct.unpack_from("<I", data, count_at)[0]
        self.directories = [struct.unpack_from("<II", data, count_at + 4 + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"), address,
                                  max(virtual_size, raw_size), raw_at, raw_size))

    def offset(self, rva):
        for _, address, size, raw_at, raw_size in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise PEError(f"address {rva:#x} lies in uninitialised data")
                return raw_at + rva - address
        raise PEError(f"address {rva:#x} is in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        """Names of the DLLs the executable imports, the delay-loaded ones included, in lower case."""
        names = []
        for index, size, name_at in ((DIR_IMPORT, 20, 12), (DIR_DELAY_IMPORT, 32, 4)):
            rva, _ = self.directory(index)
            if not rva:
                continue
            at = self.offset(rva)
            while any(self.data[at:at + size]):
                names.append(self.c_string(struct.unpack_from("<I", self.data, at + name_at)[0]).lower())
                at += size
        return names

    def resources(self):
        """Every resource as {(type, name, language): bytes}; a type or name given by a string is that
        string, one given by a number is the number."""
        rva, _ = self.directory(DIR_RESOURCE)
        if not rva:
            return {}
        base = self.offset(rva)
        found = {}

        def label(entry):
            if entry & 0x80000000:
                at = base + (entry & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return entry

        def walk(at, path):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                entry, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + (label(entry),)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start:start + size]

        walk(base, ())
        return found

    def resource(self, kind, name):
        """The bytes of a resource by type and name, whatever its language; None when it is absent."""
        for (k, n, _), value in self.resources().items():
            if k == kind and n == name:
                return value
        return None


def icon_images(ico_bytes):
    """The entries of an .ico file as (width, height, colours, bit count, image bytes)."""
    _, kind, count = struct.unpack_from("<HHH", ico_bytes, 0)
    if kind != 1:
        raise PEError("not an icon file")
    images = []
    for i in range(count):
        width, height, colours, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", ico_bytes, 6 + 16 * i)
        images.append((width, height, colours, bits, ico_bytes[at:at + size]))
    return images


def group_icon_images(pe, name):
    """The images of an icon resource group, as icon_images gives them for an .ico file."""
    group = pe.resource(RT_GROUP_ICON, name)
    if group is None:
        return None
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    if kind != 1:
        raise PEError(f"icon group {name} has type {kind}")
    images = []
    for i in range(count):
        width, height, colours, _, _, bits, size, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = pe.resource(RT_ICON, number)
        images.append((width, height, colours, bits, image[:size] if image is not None else None))
    return images
