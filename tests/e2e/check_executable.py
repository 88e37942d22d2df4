#!/usr/bin/env python3
"""Static checks of the built launcher with pefile.

  check_executable.py --exe LAUNCHER.exe --payload DIR

Checks: PE32 for i386 of the GUI subsystem; imports from system DLLs only;
the resource tree (type FILE with TEST1..TEST25 in string order, each with
one entry of language 0 and code page 0 whose data is the payload file byte
for byte; RT_MANIFEST number 1 in language 1031; nothing else, so no version
resource and no icon); and the application manifest: UTF-8 without a byte
order mark, CRLF line ends, elements and attributes in the expected order.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import PAYLOAD_FILES, Checks, payload_rows  # noqa: E402

RT_MANIFEST = 24
LANG_GERMAN_GERMANY = 1031
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"}

# The manifest, element by element in document order: (tag, attributes in
# their order, text). Tags carry their namespace in ElementTree's {uri} form.
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
MANIFEST_ELEMENTS = [
    (ASM_V1 + "assembly", [("manifestVersion", "1.0")], None),
    (ASM_V1 + "assemblyIdentity", [("version", "1.0.0.0"), ("processorArchitecture", "X86"),
                                   ("name", "Setup"), ("type", "win32")], None),
    (ASM_V1 + "description", [], "Norrindel PreInstall-Setup"),
    (ASM_V3 + "trustInfo", [], None),
    (ASM_V3 + "security", [], None),
    (ASM_V3 + "requestedPrivileges", [], None),
    (ASM_V3 + "requestedExecutionLevel", [("level", "requireAdministrator"), ("uiAccess", "false")], None),
    (COMPAT + "compatibility", [], None),
    (COMPAT + "application", [], None),
    (COMPAT + "supportedOS", [("Id", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}")], None),
    (COMPAT + "supportedOS", [("Id", "{e2011457-1546-43c5-a5fe-008deee3d3f0}")], None),
    (COMPAT + "supportedOS", [("Id", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}")], None),
    (COMPAT + "supportedOS", [("Id", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}")], None),
    (ASM_V1 + "dependency", [], None),
    (ASM_V1 + "dependentAssembly", [], None),
    (ASM_V1 + "assemblyIdentity", [("type", "win32"), ("name", "Microsoft.Windows.Common-Controls"),
                                   ("version", "6.0.0.0"), ("publicKeyToken", "6595b64144ccf1df"),
                                   ("language", "*"), ("processorArchitecture", "*")], None),
]
# The namespace declarations, which ElementTree does not show as attributes,
# in the order the elements that make them appear.
MANIFEST_NAMESPACES = [
    ("", "urn:schemas-microsoft-com:asm.v1"),
    ("", "urn:schemas-microsoft-com:asm.v3"),
    ("", "urn:schemas-microsoft-com:compatibility.v1"),
]
XML_DECLARATION = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
# Windows version named in the comment beside each supportedOS entry.
SUPPORTED_OS_COMMENTS = ["Windows 8.1", "Windows Vista", "Windows 7", "Windows 8"]


def check_headers(c, pe):
    c.equal(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], "machine")
    c.equal(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE, "optional header magic (PE32)")
    c.equal(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], "subsystem")
    c.check(not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"], "is a DLL")


def check_imports(c, pe):
    dlls = [entry.dll.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    c.check("kernel32.dll" in dlls, "KERNEL32 is not imported: %s" % dlls)
    c.equal(sorted(set(dlls) - SYSTEM_DLLS), [], "imported DLLs that are not system DLLs")
    c.check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")


def named(entry):
    return str(entry.name) if entry.name is not None else None


def resource_bytes(pe, data_entry):
    return pe.get_data(data_entry.OffsetToData, data_entry.Size)


def check_resources(c, pe, payload_dir):
    """Checks the tree and answers the manifest's bytes (or None)."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if not c.check(root is not None, "no resource section"):
        return None
    types = [(named(t), t.id if t.name is None else None) for t in root.entries]
    c.equal(types, [("FILE", None), (None, RT_MANIFEST)], "resource types (no version, no icon)")
    manifest = None
    for type_entry in root.entries:
        if named(type_entry) == "FILE":
            names = [named(n) for n in type_entry.directory.entries]
            expected = sorted("TEST%d" % row for row in payload_rows())
            c.equal(names, expected, "payload resource names in string order")
            for name_entry in type_entry.directory.entries:
                name = named(name_entry)
                languages = name_entry.directory.entries
                if not c.equal([lang.id for lang in languages], [0], name + " languages"):
                    continue
                data = languages[0].data.struct
                c.equal(data.CodePage, 0, name + " code page")
                c.equal(data.OffsetToData % 4, 0, name + " data alignment")
                row = int(name[4:]) if name and name[4:].isdigit() else 0
                if row in payload_rows():
                    path = os.path.join(payload_dir, PAYLOAD_FILES[row - 1])
                    with open(path, "rb") as f:
                        c.check(resource_bytes(pe, data) == f.read(),
                                "%s is not %s byte for byte" % (name, PAYLOAD_FILES[row - 1]))
        elif type_entry.id == RT_MANIFEST:
            entries = type_entry.directory.entries
            c.equal([(named(e), e.id) for e in entries], [(None, 1)], "manifest resource numbers")
            if entries:
                languages = entries[0].directory.entries
                c.equal([lang.id for lang in languages], [LANG_GERMAN_GERMANY], "manifest language")
                if languages:
                    manifest = resource_bytes(pe, languages[0].data.struct)
    return manifest


def check_manifest(c, manifest):
    c.check(not manifest.startswith(b"\xef\xbb\xbf"), "the manifest starts with a byte order mark")
    c.check(manifest.startswith(XML_DECLARATION), "XML declaration: %r" % manifest[:60])
    lines = manifest.split(b"\r\n")
    c.check(all(b"\n" not in line and b"\r" not in line for line in lines), "a line not ended by CRLF")
    c.check(manifest.endswith(b"\r\n"), "the last line is not ended by CRLF")
    try:
        text = manifest.decode("utf-8")
    except UnicodeDecodeError:
        c.check(False, "the manifest is not UTF-8")
        return

    namespaces = [item for _, item in ElementTree.iterparse(_Reader(manifest), events=("start-ns",))]
    # Elements in document order; ElementTree keeps attributes in theirs.
    elements = [(item.tag, list(item.attrib.items()),
                 item.text.strip() if item.text and item.text.strip() else None)
                for item in ElementTree.fromstring(manifest).iter()]
    c.equal(namespaces, MANIFEST_NAMESPACES, "namespace declarations")
    c.equal(len(elements), len(MANIFEST_ELEMENTS), "number of elements")
    for index, (got, want) in enumerate(zip(elements, MANIFEST_ELEMENTS)):
        c.equal(got, want, "element %d" % (index + 1))
    # Each supportedOS line carries a comment naming its Windows version.
    os_lines = [line for line in text.split("\r\n") if "<supportedOS" in line]
    c.equal([line.split("<!--")[1].split("-->")[0].strip() if "<!--" in line else None for line in os_lines],
            SUPPORTED_OS_COMMENTS, "comments beside supportedOS")


class _Reader:
    """A file-like object over bytes, for iterparse."""

    def __init__(self, data):
        self.data = data

    def read(self, size=-1):
        if size < 0:
            size = len(self.data)
        chunk, self.data = self.data[:size], self.data[size:]
        return chunk


def main():
    parser = argparse.ArgumentParser(description="static checks of the launcher executable")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--payload", required=True)
    args = parser.parse_args()
    c = Checks()
    pe = pefile.PE(args.exe)
    check_headers(c, pe)
    check_imports(c, pe)
    manifest = check_resources(c, pe, args.payload)
    if c.check(manifest is not None, "no application manifest"):
        check_manifest(c, manifest)
    if c.failures:
        print("%d check(s) failed" % len(c.failures))
        return 1
    print("all static checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
