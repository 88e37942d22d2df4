#!/usr/bin/env python3
"""Static checks of the built launcher with pefile.

  check_executable.py --exe LAUNCHER.exe --payload DIR

Checks: PE32 for i386 of the GUI subsystem; imports from system DLLs only;
the resource tree (the payload table's type and names, FILE with
TEST1..TEST25, in string order, each with one entry of language 0 and code
page 0 whose data is the payload file byte for byte; RT_MANIFEST number 1 in language 1031; nothing else, so no version
resource and no icon); and the application manifest: UTF-8 without a byte
order mark, CRLF line ends, elements and attributes in the expected order.
What the launcher must look like is the verifier's (launcher_expectations.py
in tools/verify); the payload table is the launcher's own, through hzl-probe.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# What the launcher must look like: the verifier's own expectations.
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "verify"))
from e2e_common import PAYLOAD_FILES, PAYLOAD_RESOURCES, Checks  # noqa: E402
import launcher_expectations as expect  # noqa: E402

# The manifest, element by element in document order: (tag, attributes in
# their order, text), tags in ElementTree's {namespace}name form; and the
# namespace declarations, which ElementTree does not show as attributes.
MANIFEST_ELEMENTS = [("{%s}%s" % (namespace, name), attributes, text)
                     for namespace, name, attributes, text in expect.manifest_elements()]
MANIFEST_NAMESPACES = [("", uri) for uri in expect.manifest_namespaces()]
XML_DECLARATION = (expect.XML_DECLARATION + "\r\n").encode("ascii")


def check_headers(c, pe):
    c.equal(pe.FILE_HEADER.Machine, expect.IMAGE_FILE_MACHINE_I386, "machine")
    c.equal(pe.OPTIONAL_HEADER.Magic, expect.PE32_MAGIC, "optional header magic (PE32)")
    c.equal(pe.OPTIONAL_HEADER.Subsystem, expect.IMAGE_SUBSYSTEM_WINDOWS_GUI, "subsystem")
    c.check(not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"], "is a DLL")


def check_imports(c, pe):
    dlls = [entry.dll.decode("ascii").lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    c.check("kernel32.dll" in dlls, "KERNEL32 is not imported: %s" % dlls)
    c.equal(sorted(set(dlls) - expect.SYSTEM_DLLS), [], "imported DLLs that are not system DLLs")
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
    # Resource names and types are stored in upper case.
    payload_types = sorted({kind.upper() for kind, _ in PAYLOAD_RESOURCES})
    file_of = {(kind.upper(), name.upper()): file for (kind, name), file in zip(PAYLOAD_RESOURCES, PAYLOAD_FILES)}
    types = [(named(t), t.id if t.name is None else None) for t in root.entries]
    c.equal(types, [(kind, None) for kind in payload_types] + [(None, expect.RT_MANIFEST)],
            "resource types (no version, no icon)")
    manifest = None
    for type_entry in root.entries:
        kind = named(type_entry)
        if kind in payload_types:
            names = [named(n) for n in type_entry.directory.entries]
            expected = sorted(name for k, name in file_of if k == kind)
            c.equal(names, expected, "payload resource names in string order")
            for name_entry in type_entry.directory.entries:
                name = named(name_entry)
                languages = name_entry.directory.entries
                if not c.equal([lang.id for lang in languages], [0], name + " languages"):
                    continue
                data = languages[0].data.struct
                c.equal(data.CodePage, 0, name + " code page")
                c.equal(data.OffsetToData % 4, 0, name + " data alignment")
                file = file_of.get((kind, name))
                if file is not None:
                    with open(os.path.join(payload_dir, file), "rb") as f:
                        c.check(resource_bytes(pe, data) == f.read(), "%s is not %s byte for byte" % (name, file))
        elif type_entry.id == expect.RT_MANIFEST:
            entries = type_entry.directory.entries
            c.equal([(named(e), e.id) for e in entries], [(None, expect.MANIFEST_RESOURCE_NUMBER)],
                    "manifest resource numbers")
            if entries:
                languages = entries[0].directory.entries
                c.equal([lang.id for lang in languages], [expect.LANG_GERMAN_GERMANY], "manifest language")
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
            expect.SUPPORTED_OS_COMMENTS, "comments beside supportedOS")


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
