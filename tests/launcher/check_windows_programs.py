"""Checks the two Windows launcher programs as files: subsystem, imports (only
system DLLs, so they start without the cross compiler's runtime) and the icon
group resource "TRAVIKIDE" holding the images of the project's icon."""
from __future__ import print_function

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import Checks, skip  # noqa: E402

RT_ICON = 3
RT_GROUP_ICON = 14
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3
SYSTEM_DLLS = {'kernel32.dll', 'user32.dll', 'advapi32.dll', 'msvcrt.dll'}


class PeFile(object):
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from('<I', data, 0x3c)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError('not a PE file')
        sections, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from('<H', data, optional)[0]
        self.subsystem = struct.unpack_from('<H', data, optional + 68)[0]
        directories = optional + (112 if magic == 0x20b else 96)
        self.directories = [struct.unpack_from('<II', data, directories + 8 * i)
                            for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from('<8xIIII', data, table + 40 * i)
                         for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_pointer in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_pointer + rva - address
        raise ValueError('rva %#x outside every section' % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b'\0', start)].decode('ascii')

    def imports(self):
        rva = self.directories[1][0]
        names = []
        at = self.offset(rva)
        while True:
            name_rva = struct.unpack_from('<12xI', self.data, at)[0]
            if name_rva == 0:
                return names
            names.append(self.c_string(name_rva))
            at += 20

    def resources(self):
        """{(type, name): data} with names as str or int, first language only."""
        base = self.offset(self.directories[2][0])

        def entries(directory):
            named, ids = struct.unpack_from('<12xHH', self.data, base + directory)
            for i in range(named + ids):
                name, target = struct.unpack_from('<II', self.data,
                                                  base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7fffffff)
                    length = struct.unpack_from('<H', self.data, at)[0]
                    name = self.data[at + 2:at + 2 + 2 * length].decode('utf-16-le')
                yield name, target

        found = {}
        for kind, type_dir in entries(0):
            for name, name_dir in entries(type_dir & 0x7fffffff):
                _, leaf = next(entries(name_dir & 0x7fffffff))
                rva, size = struct.unpack_from('<II', self.data, base + leaf)
                start = self.offset(rva)
                found[(kind, name)] = self.data[start:start + size]
        return found


def icon_file_images(path):
    """[(width, height, colours, bits, image bytes)] of an .ico file."""
    with open(path, 'rb') as f:
        data = f.read()
    count = struct.unpack_from('<HHH', data, 0)[2]
    images = []
    for i in range(count):
        width, height, colours, _, _, bits, size, offset = struct.unpack_from(
            '<BBBBHHII', data, 6 + 16 * i)
        images.append((width, height, colours, bits, data[offset:offset + size]))
    return images


def check_program(checks, path, subsystem, icon_images):
    with open(path, 'rb') as f:
        pe = PeFile(f.read())
    checks.equal('subsystem', subsystem, pe.subsystem)
    imports = sorted(name.lower() for name in pe.imports())
    checks.true('imports only system DLLs: %s' % imports, set(imports) <= SYSTEM_DLLS)

    resources = pe.resources()
    group = resources.get((RT_GROUP_ICON, 'TRAVIKIDE'))
    checks.true('icon group TRAVIKIDE present (found %s)' % sorted(map(str, resources)),
                group is not None)
    if group is None:
        return
    count = struct.unpack_from('<HHH', group, 0)[2]
    entries = [struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i) for i in range(count)]
    checks.equal('images (width, height, colours, bits)',
                 [(32, 32, 16, 4), (64, 64, 0, 8)],
                 [(e[0], e[1], e[2], e[5]) for e in entries])
    for entry, (_, _, _, _, image) in zip(entries, icon_images):
        checks.equal('image %d holds the project icon' % entry[7], image,
                     resources.get((RT_ICON, entry[7])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--win-dir', required=True)
    parser.add_argument('--icon', required=True)
    opts = parser.parse_args()
    programs = [('launcher_console.exe', SUBSYSTEM_CONSOLE), ('launcher_gui.exe', SUBSYSTEM_GUI)]
    paths = [os.path.join(opts.win_dir, name) for name, _ in programs]
    if not all(os.path.exists(path) for path in paths):
        skip('the Windows programs were not built (x86_64-w64-mingw32-g++ and -windres are '
             'needed)')
    icon_images = icon_file_images(opts.icon)
    checks = Checks()
    for (name, subsystem), path in zip(programs, paths):
        checks.case = name
        check_program(checks, path, subsystem, icon_images)
    return checks.finish(len(programs))


if __name__ == '__main__':
    sys.exit(main())
