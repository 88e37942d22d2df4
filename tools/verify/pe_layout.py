#!/usr/bin/python3
"""Where a signed executable keeps its signature, and its header checksum.

Used by the signing step (right after signing, to fail the build on a bad
result) and by verify_launcher.py. Run as a program it checks one file:

    pe_layout.py FILE     exit 0: the signature ends the file and the checksum
                          is right; 1: it names what is wrong; 2: usage

Only the headers are parsed here (no pefile), so the check after signing stays
quick even for an executable of 80 MB: the checksum is a sum of 16-bit words
done by array('H'), not a Python loop. der_item and der_children walk the
PKCS #7 signed data of a certificate entry, for the verifier
(verify_launcher.py) and the build record's signer (launcher_record.py).
"""

import struct
import sys
from array import array

SECURITY_DIRECTORY = 4          # index in the optional header's data directories
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


class Layout:
    """The header fields that the signature and checksum checks need."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise ValueError("not an executable (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE executable (no PE signature)")
        self.machine, self.section_count = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic == 0x10B:
            directories = optional + 96
        elif self.magic == 0x20B:
            directories = optional + 112
        else:
            raise ValueError("unknown optional header magic 0x%04X" % self.magic)
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.checksum_offset = optional + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_offset)[0]
        directory_count = struct.unpack_from("<I", data, directories - 4)[0]
        # Where the security directory entry (offset, size) sits in the file.
        self.security_entry_offset = directories + 8 * SECURITY_DIRECTORY
        if directory_count > SECURITY_DIRECTORY:
            self.security_offset, self.security_size = struct.unpack_from(
                "<II", data, directories + 8 * SECURITY_DIRECTORY)
        else:
            self.security_offset, self.security_size = 0, 0
        # The end of the last section's raw data: where the image's bytes stop.
        sections = optional + optional_size
        self.image_end = 0
        for index in range(self.section_count):
            raw_size, raw_pointer = struct.unpack_from("<II", data, sections + 40 * index + 16)
            if raw_size:
                self.image_end = max(self.image_end, raw_pointer + raw_size)
        self.file_size = len(data)


def pe_checksum(data, checksum_offset):
    """The header checksum of `data` as the loader computes it: the sum of all
    16-bit little-endian words with end-around carry, the checksum field itself
    counted as zero, plus the file size."""
    words = array("H")
    words.frombytes(bytes(data) if len(data) % 2 == 0 else bytes(data) + b"\0")
    if sys.byteorder != "little":
        words.byteswap()
    words[checksum_offset // 2] = 0
    words[checksum_offset // 2 + 1] = 0
    total = sum(words)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def certificate_entries(data, layout):
    """The WIN_CERTIFICATE entries of the certificate table:
    a list of (offset, length, revision, type)."""
    entries = []
    position = layout.security_offset
    end = layout.security_offset + layout.security_size
    while position + 8 <= end:
        length, revision, kind = struct.unpack_from("<IHH", data, position)
        entries.append((position, length, revision, kind))
        if length < 8:
            break
        position += (length + 7) & ~7
    return entries


def der_item(data, position):
    """(tag, start of the item, start of its content, end) of the DER item at
    `position`: enough of DER to walk the PKCS #7 signed data that a
    certificate entry holds."""
    tag = data[position]
    length = data[position + 1]
    content = position + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[content:content + count], "big")
        content += count
    if content + length > len(data):
        raise ValueError("DER item runs past its container")
    return tag, position, content, content + length


def der_children(data, start, end):
    """The DER items from `start` to `end`, each as der_item gives it."""
    items = []
    while start < end:
        item = der_item(data, start)
        items.append(item)
        start = item[3]
    return items


def signature_findings(data, layout):
    """What is wrong with where the signature sits: a list of texts, empty
    when the certificate table holds one PKCS #7 entry that ends the file."""
    findings = []
    if layout.security_size == 0:
        return ["no signature: the security directory is empty"]
    end = layout.security_offset + layout.security_size
    if end != layout.file_size:
        findings.append(
            "the signature is not the last thing in the file: security directory "
            "start %d + size %d = %d, file size %d"
            % (layout.security_offset, layout.security_size, end, layout.file_size))
    aligned_image_end = (layout.image_end + 7) & ~7
    if layout.security_offset > aligned_image_end:
        findings.append(
            "%d bytes lie between the last section (ends at %d) and the signature (starts at %d)"
            % (layout.security_offset - layout.image_end, layout.image_end, layout.security_offset))
    elif layout.security_offset < layout.image_end:
        findings.append("the signature (starts at %d) overlaps the last section (ends at %d)"
                        % (layout.security_offset, layout.image_end))
    if end > layout.file_size:
        findings.append("the security directory runs past the end of the file")
        return findings
    entries = certificate_entries(data, layout)
    if len(entries) != 1:
        findings.append("the certificate table holds %d entries, expected 1" % len(entries))
    for _, length, revision, kind in entries:
        if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
            findings.append("certificate entry of revision 0x%04X type 0x%04X, expected a "
                            "PKCS #7 signed-data entry (revision 0x0200, type 0x0002)" % (revision, kind))
    return findings


def checksum_findings(data, layout):
    """A one-text list when the header checksum is wrong for `data`, else empty."""
    computed = pe_checksum(data, layout.checksum_offset)
    if computed != layout.checksum:
        return ["header checksum 0x%08X is wrong: the file sums to 0x%08X"
                % (layout.checksum, computed)]
    return []


def layout_findings(data):
    """Signature placement and checksum together, as the signing step checks them."""
    try:
        layout = Layout(data)
    except (ValueError, struct.error) as error:
        return [str(error)]
    return signature_findings(data, layout) + checksum_findings(data, layout)


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print("usage: pe_layout.py FILE\n"
              "Checks that the file's signature is the last thing in it and that its\n"
              "header checksum is right. Exit 0 when both hold, 1 otherwise, 2 on usage.",
              file=sys.stderr if len(argv) != 2 else sys.stdout)
        return 2 if len(argv) != 2 else 0
    try:
        with open(argv[1], "rb") as handle:
            data = handle.read()
    except OSError as error:
        print("pe_layout: %s" % error, file=sys.stderr)
        return 2
    findings = layout_findings(data)
    for finding in findings:
        print("%s: %s" % (argv[1], finding), file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
