#!/usr/bin/python3
"""Checks a built launcher executable before it ships.

    verify_launcher.py [options] LAUNCHER.exe

Looks at the executable's headers, imports, resource section, application
manifest, Authenticode signature and header checksum, and reports every
finding. Payload resources in the "!HZL" format are decoded by hzl-probe, the
native helper built from the launcher's own decoder; nothing is decoded here.

With --payload DIR it also shows that the launcher carries exactly the 25
payload files of DIR, byte for byte (a launcher built from an earlier state
of the folder is found). With --unsigned FILE it shows that the launcher is
FILE plus a signature: the same bytes but for the header checksum, the
security directory entry and the certificate table appended at the end.
With --provenance RECORD it checks the build record (launcher.exe.intoto.jsonl,
provenance_check.py): signed by the launcher's own signer, of this launcher,
naming the payload it carries and the bill of materials beside it.

Exit status: 0 no findings, 1 findings, 2 usage (or a tool that is missing).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.dom
import xml.dom.minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_layout  # noqa: E402
import provenance_check  # noqa: E402
# What the launcher must look like, shared with the end-to-end static checks.
from launcher_expectations import (  # noqa: E402
    EXPECTED_MANIFEST, IMAGE_FILE_MACHINE_I386, IMAGE_SUBSYSTEM_WINDOWS_GUI, LANG_GERMAN_GERMANY, PE32_MAGIC,
    RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION, SYSTEM_DLLS, XML_DECLARATION, XML_DECLARATION_ATTRIBUTES)

try:
    import pefile
except ImportError:  # reported as a usage problem in main()
    pefile = None

# DER encodings of the object identifiers looked for in the signature.
OID_SIGNED_DATA = bytes.fromhex("2a864886f70d010702")           # 1.2.840.113549.1.7.2
OID_SHA256 = bytes.fromhex("608648016503040201")                 # 2.16.840.1.101.3.4.2.1
OID_RFC3161_TIMESTAMP = bytes.fromhex("2b060104018237030301")       # 1.3.6.1.4.1.311.3.3.1
OID_NESTED_SIGNATURE = bytes.fromhex("2b060104018237020401")     # 1.3.6.1.4.1.311.2.4.1


class Report:
    """Findings and facts gathered by the checks, for the table and for --json."""

    def __init__(self, path):
        self.path = path
        self.findings = []
        self.checks = {}      # check name -> short summary
        self.resources = []   # one dict per payload row

    def finding(self, check, message):
        self.findings.append({"check": check, "message": message})

    def summary(self, check, text):
        self.checks[check] = text

    def failed(self, check):
        return any(f["check"] == check for f in self.findings)


# ---------------------------------------------------------------- headers

def check_header(pe, report):
    machine = pe.FILE_HEADER.Machine
    magic = pe.OPTIONAL_HEADER.Magic
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if magic != PE32_MAGIC:
        report.finding("header", "not PE32: optional header magic 0x%03X" % magic)
    if machine != IMAGE_FILE_MACHINE_I386:
        report.finding("header", "machine 0x%04X, not i386 (0x014C)" % machine)
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        report.finding("header", "subsystem %d, not GUI (2)" % subsystem)
    report.summary("header", "PE32%s, machine 0x%04X, subsystem %d"
                   % ("" if magic == PE32_MAGIC else "+", machine, subsystem))


def check_imports(pe, report, allowed):
    names = []
    for attribute in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, attribute, []):
            name = entry.dll.decode("latin-1")
            names.append(name)
            if name.lower() not in allowed:
                kind = "delay-loads" if attribute.endswith("DELAY_IMPORT") else "imports"
                report.finding("imports", "%s %s, which is not a system DLL" % (kind, name))
    report.summary("imports", ", ".join(names) if names else "none")


# ---------------------------------------------------------------- resources

def resource_label(entry):
    if entry.name is not None:
        return '"%s"' % str(entry.name)
    return str(entry.id)


def find_type(root, name=None, number=None):
    for entry in root.entries:
        if name is not None and entry.name is not None and str(entry.name) == name:
            return entry
        if number is not None and entry.name is None and entry.id == number:
            return entry
    return None


def resource_order_key(entry):
    """The order the format asks for: named entries first, by name, then numbered ones."""
    if entry.name is not None:
        return (0, str(entry.name), 0)
    return (1, "", entry.id)


def check_resource_tree(pe, report, manifest_rows):
    """Checks the tree and returns {resource name: (rva, size)} of the payload."""
    payload = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        report.finding("resources", "no resource section")
        return payload, None
    kinds = [resource_label(e) for e in root.entries]
    for entry in root.entries:
        if entry.name is not None and str(entry.name) == "FILE":
            continue
        if entry.name is None and entry.id == RT_MANIFEST:
            continue
        what = {RT_ICON: "an icon", RT_GROUP_ICON: "an icon group", RT_VERSION: "a version resource"}
        report.finding("resources", "resource type %s (%s) is not the launcher's"
                       % (resource_label(entry), what.get(entry.id, "unexpected")))
    if [resource_order_key(e) for e in root.entries] != sorted(resource_order_key(e) for e in root.entries):
        report.finding("resources", "the resource types are not in the format's order: %s" % ", ".join(kinds))

    file_type = find_type(root, name="FILE")
    expected_names = sorted(row["name"].upper() for row in manifest_rows)
    if file_type is None:
        report.finding("resources", 'no resource type "FILE": the payload is missing')
    else:
        names = [str(e.name) if e.name is not None else "#%d" % e.id for e in file_type.directory.entries]
        if names != sorted(names):
            report.finding("resources", "the payload names are not in string order: %s" % " ".join(names))
        for entry in file_type.directory.entries:
            name = str(entry.name) if entry.name is not None else "#%d" % entry.id
            if name not in expected_names:
                report.finding("resources", 'resource "FILE" %s is not in the payload manifest' % name)
                continue
            languages = entry.directory.entries
            if len(languages) != 1:
                report.finding("resources", "%s has %d language entries, expected 1" % (name, len(languages)))
            if not languages:
                continue
            language = languages[0]
            data = language.data.struct
            if language.id != 0:
                report.finding("resources", "%s has language %d, expected 0 (neutral)" % (name, language.id))
            if data.CodePage != 0:
                report.finding("resources", "%s has code page %d, expected 0" % (name, data.CodePage))
            if data.OffsetToData % 4 != 0:
                report.finding("resources", "%s data at RVA 0x%X is not on a 4-byte boundary"
                               % (name, data.OffsetToData))
            payload[name] = (data.OffsetToData, data.Size)
        for name in expected_names:
            if name not in payload and name not in names:
                row = next(r for r in manifest_rows if r["name"].upper() == name)
                report.finding("resources", "%s (row %d, %s) is missing" % (name, row["row"], row["file"]))

    manifest_type = find_type(root, number=RT_MANIFEST)
    manifest_data = None
    if manifest_type is None:
        report.finding("manifest", "no application manifest (resource type 24)")
    else:
        entries = manifest_type.directory.entries
        ids = [resource_label(e) for e in entries]
        if ids != ["1"]:
            report.finding("manifest", "manifest resources %s, expected exactly number 1" % ", ".join(ids))
        first = next((e for e in entries if e.name is None and e.id == 1), None)
        if first is not None:
            languages = first.directory.entries
            langs = [lang.id for lang in languages]
            if langs != [LANG_GERMAN_GERMANY]:
                report.finding("manifest", "manifest language %s, expected 1031 (German, Germany)"
                               % ", ".join(str(x) for x in langs))
            if languages:
                data = languages[0].data.struct
                manifest_data = pe.get_data(data.OffsetToData, data.Size)
    report.summary("resources", "types %s; %d payload resources" % (", ".join(kinds), len(payload)))
    report.summary("payload", "stored form of each row (table below)")
    return payload, manifest_data


def run_probe(probe, files):
    """hzl-probe's reports of `files`, in order. One process per file, several
    at a time: the decoder is single-threaded and the big rows dominate."""
    def probe_one(path):
        result = subprocess.run([probe, "--json", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode not in (0, 1):
            raise RuntimeError("hzl-probe failed: %s" % result.stderr.decode("utf-8", "replace").strip())
        return json.loads(result.stdout.decode("utf-8"))[0]

    workers = max(1, min(8, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(probe_one, files))


def check_payload_forms(pe, report, manifest_rows, payload, probe):
    with tempfile.TemporaryDirectory(prefix="verify-launcher.") as scratch:
        files, rows = [], []
        for row in manifest_rows:
            name = row["name"].upper()
            if name not in payload:
                continue
            rva, size = payload[name]
            path = os.path.join(scratch, name)
            with open(path, "wb") as handle:
                handle.write(pe.get_data(rva, size))
            files.append(path)
            rows.append(row)
        probes = run_probe(probe, files) if files else []
    for row, result in zip(rows, probes):
        name = row["name"].upper()
        entry = {"row": row["row"], "resource": name, "file": row["file"], "form": row["form"],
                 "stored_size": result["size"], "stored_form": result["form"]}
        problem = None
        if row["form"] == "plain":
            if result["form"] != "plain":
                problem = 'starts with "!HZL" but row %d (%s) is stored plain' % (row["row"], row["file"])
        elif result["form"] != "compressed":
            problem = 'is stored plain but row %d (%s) must be in the "!HZL" format' % (row["row"], row["file"])
        else:
            entry.update({"stated_size": result.get("stated_size"), "decoded_size": result.get("decoded_size")})
            if result.get("stated_size"):
                entry["ratio"] = round(100.0 * result["size"] / result["stated_size"], 1)
            if not result.get("header_complete"):
                problem = "is cut short inside the 8-byte header (%d bytes)" % result["size"]
            elif not result["clean"] and result.get("finding") == "body-fault":
                problem = "does not decode: %s (stated %d bytes, decoded %d)" % (
                    result["error"] or "wrong size", result["stated_size"], result["decoded_size"])
            elif not result["clean"]:
                # hzl-probe's verdict is the one of hzl test and the payload
                # check: bytes after the stream, a body behind a size of 0.
                problem = "is not a sound compressed file: %s" % result["error"]
        entry["status"] = problem or "ok"
        if problem:
            report.finding("payload", "%s %s" % (name, problem))
        report.resources.append(entry)


def first_difference(a, b, backwards=False):
    """The first (or, backwards, the last) offset below min(len(a), len(b))
    where a and b differ, or None. Compares blocks first: the files are up to
    tens of megabytes."""
    size = min(len(a), len(b))
    block = 1 << 16
    starts = range(0, size, block)
    for start in (reversed(starts) if backwards else starts):
        end = min(size, start + block)
        if a[start:end] != b[start:end]:
            offsets = range(start, end)
            return next(i for i in (reversed(offsets) if backwards else offsets) if a[i] != b[i])
    return None


def check_payload_folder(pe, report, manifest_rows, payload, folder):
    """Each row's resource against the file of the same name in `folder`:
    present, of the same size, with the same bytes."""
    differing = 0
    entries = {r["row"]: r for r in report.resources}
    for row in manifest_rows:
        name = row["name"].upper()
        path = os.path.join(folder, row["file"])
        entry = entries.get(row["row"])
        if entry is None:
            # Not in the launcher (reported by the resource check): still a row.
            entry = {"row": row["row"], "resource": name, "file": row["file"], "form": row["form"],
                     "status": "not in the launcher"}
            report.resources.append(entry)
        carried = None
        if name in payload:
            rva, size = payload[name]
            carried = pe.get_data(rva, size)
        folder_entry = {"path": path}
        if not os.path.isfile(path):
            folder_entry["status"] = "missing"
            problem = "%s (row %d): the folder has no file %s" % (name, row["row"], row["file"])
        else:
            with open(path, "rb") as handle:
                wanted = handle.read()
            folder_entry.update({"size": len(wanted), "sha256": hashlib.sha256(wanted).hexdigest()})
            if carried is None:
                folder_entry["status"] = "not in the launcher"
                problem = "%s (row %d, %s) is in the folder but not in the launcher" % (name, row["row"], row["file"])
            elif len(carried) != len(wanted):
                folder_entry["status"] = "different size"
                problem = "%s (row %d, %s): the launcher carries %d bytes, the folder's file has %d" % (
                    name, row["row"], row["file"], len(carried), len(wanted))
            elif carried != wanted:
                folder_entry["status"] = "different bytes"
                first = first_difference(carried, wanted)
                problem = "%s (row %d, %s): the launcher carries other bytes than the folder's file " \
                          "(same size %d, first difference at byte %d)" % (
                              name, row["row"], row["file"], len(wanted), first)
            else:
                folder_entry["status"] = "same"
                problem = None
        if carried is not None:
            folder_entry["carried_sha256"] = hashlib.sha256(carried).hexdigest()
        entry["folder"] = folder_entry
        if problem:
            differing += 1
            report.finding("payload-folder", problem)
    report.summary("payload-folder", "%s: %s" % (
        folder, "all %d files carried byte for byte" % len(manifest_rows) if not differing
        else "%d of %d rows differ" % (differing, len(manifest_rows))))


# ---------------------------------------------------------------- unsigned twin

def check_unsigned(data, layout, report, unsigned_path):
    """The launcher is the unsigned file plus a signature: every byte of the
    unsigned file is there at the same place, except the header checksum and
    the security directory entry, which signing rewrites; after it come at
    most 7 zero bytes of alignment and then the certificate table, which ends
    the file."""
    with open(unsigned_path, "rb") as handle:
        unsigned = handle.read()
    try:
        twin = pe_layout.Layout(unsigned)
    except (ValueError, struct.error) as error:
        report.finding("unsigned", "%s is not a PE executable: %s" % (unsigned_path, error))
        return
    if twin.security_size != 0:
        report.finding("unsigned", "%s is signed itself (security directory of %d bytes)"
                       % (unsigned_path, twin.security_size))
    if layout.security_size == 0:
        report.finding("unsigned", "the launcher carries no signature, so it is not %s plus one" % unsigned_path)
        return
    if twin.checksum_offset != layout.checksum_offset:
        report.finding("unsigned", "%s has its headers elsewhere (checksum at %d, not %d)"
                       % (unsigned_path, twin.checksum_offset, layout.checksum_offset))
        return
    start = layout.security_offset
    if len(unsigned) > start:
        report.finding("unsigned", "%s has %d bytes, more than the %d in front of the launcher's signature"
                       % (unsigned_path, len(unsigned), start))
        return
    gap = data[len(unsigned):start]
    if len(gap) > 7 or gap.strip(b"\0"):
        report.finding("unsigned", "between the end of %s (%d bytes) and the signature (at %d) the launcher "
                       "holds %d bytes that are not alignment" % (unsigned_path, len(unsigned), start, len(gap)))
    # Fields that signing rewrites: the checksum and the security directory entry.
    skipped = [(layout.checksum_offset, 4), (layout.security_entry_offset, 8)]
    ours = bytearray(data[:len(unsigned)])
    theirs = bytearray(unsigned)
    for offset, size in skipped:
        ours[offset:offset + size] = bytes(size)
        theirs[offset:offset + size] = bytes(size)
    if ours != theirs:
        report.finding("unsigned", "bytes differ from %s outside the checksum and the security directory "
                       "(the first at offset %d, the last at %d)" % (
                           unsigned_path, first_difference(ours, theirs), first_difference(ours, theirs, True)))
        return
    if not report.failed("unsigned"):
        report.summary("unsigned", "%s (%d bytes) + %d alignment bytes + a signature of %d bytes; "
                       "only the checksum and the security directory differ"
                       % (unsigned_path, len(unsigned), len(gap), layout.security_size))


# ---------------------------------------------------------------- manifest

def element_children(node):
    return [c for c in node.childNodes if c.nodeType == xml.dom.Node.ELEMENT_NODE]


def element_text(node):
    return "".join(c.data for c in node.childNodes
                   if c.nodeType in (xml.dom.Node.TEXT_NODE, xml.dom.Node.CDATA_SECTION_NODE)).strip()


def compare_element(node, expected, where, report):
    name, attributes, text, children = expected
    path = "%s/%s" % (where, name)
    if node.tagName != name:
        report.finding("manifest", "%s: found element <%s> instead" % (path, node.tagName))
        return
    found = {node.attributes.item(i).name: node.attributes.item(i).value
             for i in range(node.attributes.length)}
    for attribute, value in attributes.items():
        if attribute not in found:
            report.finding("manifest", '%s: attribute %s is missing (expected "%s")' % (path, attribute, value))
        elif found[attribute] != value:
            report.finding("manifest", '%s: %s is "%s", expected "%s"' % (path, attribute, found[attribute], value))
    for attribute in found:
        if attribute not in attributes:
            report.finding("manifest", '%s: unexpected attribute %s="%s"' % (path, attribute, found[attribute]))
    if text is not None and element_text(node) != text:
        report.finding("manifest", '%s: text is "%s", expected "%s"' % (path, element_text(node), text))
    if text is None and element_text(node):
        report.finding("manifest", '%s: unexpected text "%s"' % (path, element_text(node)))
    kids = element_children(node)
    for index, expected_child in enumerate(children):
        if index >= len(kids):
            report.finding("manifest", "%s: element <%s> is missing" % (path, expected_child[0]))
            continue
        compare_element(kids[index], expected_child, path, report)
    for extra in kids[len(children):]:
        report.finding("manifest", "%s: unexpected element <%s>" % (path, extra.tagName))


def check_manifest(data, report):
    if data is None:
        return
    if data.startswith(b"\xef\xbb\xbf"):
        report.finding("manifest", "starts with a UTF-8 byte-order mark")
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        report.finding("manifest", "is not UTF-8: %s" % error)
        return
    lone_lf = len(re.findall(r"(?<!\r)\n", text))
    lone_cr = len(re.findall(r"\r(?!\n)", text))
    if lone_lf or lone_cr:
        report.finding("manifest", "lines are not all ended by CR LF (%d bare LF, %d bare CR)" % (lone_lf, lone_cr))
    declaration = re.match(r"<\?xml\s+(.*?)\s*\?>", text)
    if declaration is None:
        report.finding("manifest", "does not begin with an XML declaration (expected %s)" % XML_DECLARATION)
    else:
        found = re.findall(r"([\w:-]+)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", declaration.group(1))
        found = [(name, double or single) for name, double, single in found]
        if found != XML_DECLARATION_ATTRIBUTES:
            report.finding("manifest", "XML declaration %s, expected %s"
                           % (declaration.group(0), XML_DECLARATION))
    try:
        document = xml.dom.minidom.parseString(data)
    except Exception as error:  # expat raises its own error types
        report.finding("manifest", "is not well-formed XML: %s" % error)
        return
    compare_element(document.documentElement, EXPECTED_MANIFEST, "", report)
    levels = document.getElementsByTagName("requestedExecutionLevel")
    level = levels[0].getAttribute("level") if levels else "none"
    report.summary("manifest", "%d bytes, execution level %s" % (len(data), level))


# ---------------------------------------------------------------- signature

def signed_data_facts(blob):
    """Facts about the PKCS #7 signed data: the signer count, each signer's
    digest algorithm and whether it carries an RFC 3161 time stamp, and
    whether a nested signature hides in an unauthenticated attribute."""
    der_item, der_children = pe_layout.der_item, pe_layout.der_children
    _, _, start, end = der_item(blob, 0)
    content_info = der_children(blob, start, end)
    oid = blob[content_info[0][2]:content_info[0][3]]
    if oid != OID_SIGNED_DATA:
        raise ValueError("the certificate entry holds no PKCS #7 signed data")
    _, _, start, end = content_info[1]                   # [0] EXPLICIT
    _, _, start, end = der_item(blob, start)             # SignedData SEQUENCE
    fields = der_children(blob, start, end)
    signer_set = fields[-1]
    if signer_set[0] != 0x31:
        raise ValueError("signed data without a signer set")
    signers = []
    for _, _, s_start, s_end in der_children(blob, signer_set[2], signer_set[3]):
        parts = der_children(blob, s_start, s_end)
        digest = blob[parts[2][2]:parts[2][3]]
        _, _, oid_start, oid_end = der_item(digest, 0)
        digest_oid = digest[oid_start:oid_end]
        timestamped = nested = False
        for p_tag, _, p_start, p_end in parts:
            if p_tag != 0xA1:                             # unauthenticated attributes
                continue
            for _, _, a_start, a_end in der_children(blob, p_start, p_end):
                attribute = der_children(blob, a_start, a_end)
                attribute_oid = blob[attribute[0][2]:attribute[0][3]]
                timestamped |= attribute_oid == OID_RFC3161_TIMESTAMP
                nested |= attribute_oid == OID_NESTED_SIGNATURE
        signers.append({"sha256": digest_oid == OID_SHA256, "timestamped": timestamped, "nested": nested})
    return signers


OPENSSL_STACK_LINE = re.compile(r"^[0-9A-F]+:error:[0-9A-F]+:")
# What osslsigncode (through OpenSSL) says of a chain that ends in a root
# that is not among the trusted ones it was given.
UNTRUSTED_CHAIN = ("certificate not found in local repository", "unable to get local issuer certificate",
                   "unable to get issuer certificate", "self-signed certificate in certificate chain",
                   "self signed certificate in certificate chain")


def untrusted_root_message(output, launcher, ca_file, tsa_ca_file):
    """One line for a signature whose signer's chain ends in a root the
    verifier was not given, saying how to give it; None when that is not why
    osslsigncode refused the signature."""
    def part(start, end, text=output):
        begin = text.find(start)
        if begin < 0:
            return ""
        stop = text.find(end, begin)
        return text[begin:stop if stop >= 0 else len(text)]

    def failed_root(text):
        if not any(marker in text.lower() for marker in UNTRUSTED_CHAIN):
            return None
        for subject, issuer in re.findall(r"Subject: *(.+?)\s*\n\s*Issuer *: *(.+?)\s*\n", text):
            if subject == issuer:
                return subject
        return "?"

    signer_root = failed_root(part("Signing certificate chain verified using:", "Signature verification:"))
    stamp_root = failed_root(part("Timestamp verified using:", "Timestamp Server Signature verification:"))
    if signer_root is None:
        # osslsigncode accepts a signature whose time stamp alone has an
        # unknown root: that is no reason for a refusal.
        return None
    # A test build's throw-away root, where the build made it (the launcher
    # is <build>/resources/launcher.exe), named only when the signer's chain
    # ends in it: for a launcher signed otherwise it is no advice.
    build_root = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(launcher))),
                              "signing-test-pki", "root-ca.crt")
    hint = ""
    if os.path.isfile(build_root):
        again = subprocess.run(["osslsigncode", "verify", "-CAfile", build_root, "-in", launcher],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        chain = part("Signing certificate chain verified using:", "Signature verification:",
                     again.stdout.decode("utf-8", "replace"))
        if chain and failed_root(chain) is None:
            hint = " (this build's throw-away root is %s)" % build_root
    given = "not in --ca-file %s" % ca_file if ca_file else "no --ca-file given, and not a root of this system"
    also = ""
    if stamp_root is not None and not tsa_ca_file:
        also = ", and with --tsa-ca-file for the time stamp's chain"
    return ('the signer\'s certificate chain ends in the root "%s", which the verifier was not given (%s): '
            'give it with --ca-file%s%s' % (signer_root, given, also, hint))


def check_signature(data, layout, report, ca_file, tsa_ca_file):
    for message in pe_layout.signature_findings(data, layout):
        report.finding("signature", message)
    if layout.security_size == 0 or layout.security_offset + layout.security_size > len(data):
        report.summary("signature", "absent" if layout.security_size == 0 else "damaged")
        return
    entries = pe_layout.certificate_entries(data, layout)
    signers = []
    if entries:
        offset, length = entries[0][0], entries[0][1]
        try:
            signers = signed_data_facts(data[offset + 8:offset + length])
        except (ValueError, IndexError) as error:
            report.finding("signature", "the signature cannot be read: %s" % error)
    if entries:
        if len(signers) != 1:
            report.finding("signature", "%d signers, expected one" % len(signers))
        for index, signer in enumerate(signers):
            if not signer["sha256"]:
                report.finding("signature", "signer %d does not use SHA-256" % index)
            if not signer["timestamped"]:
                report.finding("signature", "signer %d carries no RFC 3161 time stamp" % index)
            if signer["nested"]:
                report.finding("signature", "signer %d carries a nested second signature" % index)

    command = ["osslsigncode", "verify", "-in", report.path]
    if ca_file:
        command += ["-CAfile", ca_file]
    if tsa_ca_file:
        command += ["-TSA-CAfile", tsa_ca_file]
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        report.finding("signature", "osslsigncode is not installed: the signature was not verified")
        return
    output = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0:
        untrusted = untrusted_root_message(output, report.path, ca_file, tsa_ca_file)
        if untrusted:
            report.finding("signature", untrusted)
        else:
            # OpenSSL's own error stack ("4087…:error:…:routines:…") says
            # nothing the lines of osslsigncode do not.
            lines = [line.strip() for line in output.splitlines()
                     if ("fail" in line.lower() or "error" in line.lower() or "mismatch" in line.lower())
                     and not OPENSSL_STACK_LINE.match(line)]
            report.finding("signature", "osslsigncode verify rejects the signature: %s"
                           % ("; ".join(lines[:3]) if lines else "exit %d" % result.returncode))
    digest = re.search(r"Current message digest\s*:\s*(\S+)", output)
    stamp = re.search(r"Timestamp time:\s*(.+)", output)
    # The first subject after "Signer's certificate:" is the signer's own;
    # the chains printed further down come from the verification.
    subject = re.search(r"^Signer's certificate:.*?^\s*Subject:\s*(.+?)\s*$", output, re.M | re.S)
    report.summary("signature", "%d signer(s), %s, signer %s, time stamp %s, osslsigncode verify %s" % (
        len(signers), "SHA-256" if signers and all(s["sha256"] for s in signers) else "digest?",
        subject.group(1) if subject else "unknown",
        stamp.group(1).strip() if stamp else "none", "ok" if result.returncode == 0 else "FAILED"))
    if digest is None and result.returncode == 0:
        report.finding("signature", "osslsigncode verify printed no message digest")


def check_checksum(data, layout, report):
    for message in pe_layout.checksum_findings(data, layout):
        report.finding("checksum", message)
    report.summary("checksum", "0x%08X stored, 0x%08X computed"
                   % (layout.checksum, pe_layout.pe_checksum(data, layout.checksum_offset)))


# ---------------------------------------------------------------- driver

def listed_tool(build, tool):
    """The path of the native tool `tool` that the build folder `build` lists
    in its native-tools.env, or None."""
    try:
        with open(os.path.join(build, "native-tools.env"), encoding="utf-8") as listing:
            for line in listing:
                if line.startswith(tool + "="):
                    return line.rstrip("\n").split("=", 1)[1]
    except OSError:
        pass
    return None


def find_tool(tool, first, launcher):
    """The native tool `tool` (hzl-probe, hzl): the first of the candidates
    `first` (an option, the environment), beside this script, on PATH, in the
    build folder around `launcher` and in this tree's builds that is a
    program; None when none is."""
    here = os.path.dirname(os.path.abspath(__file__))
    # Installed (cmake --install), the tools sit beside this script.
    candidates = list(first) + [os.path.join(here, tool), shutil.which(tool)]
    # The build folder that made the launcher (<build>/resources/launcher.exe)
    # lists the native tools it used.
    folder = os.path.dirname(os.path.abspath(launcher))
    for _ in range(3):
        candidates.append(listed_tool(folder, tool))
        folder = os.path.dirname(folder)
    root = os.path.normpath(os.path.join(here, "..", ".."))
    candidates += [listed_tool(os.path.join(root, "build", b), tool) for b in ("native", "win32")]
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def load_manifest_rows(probe):
    result = subprocess.run([probe, "--json", "--manifest"], stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout.decode("utf-8"))


def verify(path, probe, ca_file, tsa_ca_file, allowed_dlls, payload_dir=None, unsigned=None, provenance=None):
    report = Report(path)
    with open(path, "rb") as handle:
        data = handle.read()
    report.summary("file", "%d bytes" % len(data))
    try:
        layout = pe_layout.Layout(data)
        pe = pefile.PE(data=data, fast_load=True)
    except (ValueError, struct.error, pefile.PEFormatError) as error:
        report.finding("header", "not a PE executable: %s" % error)
        return report
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    manifest_rows = load_manifest_rows(probe)
    check_header(pe, report)
    check_imports(pe, report, allowed_dlls)
    payload, manifest_data = check_resource_tree(pe, report, manifest_rows)
    check_payload_forms(pe, report, manifest_rows, payload, probe)
    if payload_dir is not None:
        check_payload_folder(pe, report, manifest_rows, payload, payload_dir)
    check_manifest(manifest_data, report)
    check_signature(data, layout, report, ca_file, tsa_ca_file)
    check_checksum(data, layout, report)
    if unsigned is not None:
        check_unsigned(data, layout, report, unsigned)
    if provenance is not None:
        # hzl decodes Setup.ex_ for the record's check: found as hzl-probe is.
        hzl = find_tool("hzl", [os.environ.get("HZL"), os.path.join(os.path.dirname(os.path.abspath(probe)), "hzl")],
                        path)
        provenance_check.check(report, data, pe, manifest_rows, payload, provenance, hzl)
    return report


def print_table(report, out):
    print("launcher: %s" % report.path, file=out)
    for check in ("file", "header", "imports", "resources", "payload", "payload-folder", "manifest",
                  "signature", "checksum", "unsigned", "provenance"):
        if check in report.checks or report.failed(check):
            state = "FINDINGS" if report.failed(check) else "ok"
            print("  %-14s %-8s %s" % (check, state, report.checks.get(check, "")), file=out)
    if report.resources:
        with_folder = any("folder" in r for r in report.resources)
        folder_head = "  %-16s" % "folder" if with_folder else ""
        print("\n  %3s  %-8s %-20s %-10s %10s %10s %10s %6s  %-8s%s"
              % ("row", "resource", "file", "form", "stored", "stated", "decoded", "ratio", "status",
                 folder_head), file=out)
        for r in sorted(report.resources, key=lambda r: r["row"]):
            folder = "  %-16s" % r["folder"]["status"] if "folder" in r else ""
            print("  %3d  %-8s %-20s %-10s %10s %10s %10s %6s  %-8s%s" % (
                r["row"], r["resource"], r["file"], r["form"], r.get("stored_size", "-"),
                r.get("stated_size", "-"), r.get("decoded_size", "-"),
                ("%.1f%%" % r["ratio"]) if "ratio" in r else "-", r["status"], folder), file=out)
    print("", file=out)
    if report.findings:
        print("%d finding(s):" % len(report.findings), file=out)
        for f in report.findings:
            print("  [%s] %s" % (f["check"], f["message"]), file=out)
    else:
        print("no findings", file=out)


class ArgumentParser(argparse.ArgumentParser):
    """Says what was wrong with the command line first, then the usage."""

    def error(self, message):
        if message.startswith("unrecognized arguments: "):
            message = "unknown option or extra operand: " + message[len("unrecognized arguments: "):]
        elif message.startswith("the following arguments are required: "):
            message = "missing operand: the launcher executable to check"
        sys.stderr.write("%s: %s\n" % (self.prog, message))
        self.print_usage(sys.stderr)
        sys.exit(2)


def main(argv):
    parser = ArgumentParser(
        prog="verify_launcher.py",
        description="Checks a launcher executable: PE32/i386/GUI, system imports only, the payload "
                    "resources and their stored form, the application manifest, no version resource "
                    "or icon, the Authenticode signature (valid, time-stamped, one signer, last in the "
                    "file) and the header checksum.",
        epilog="Exit status: 0 no findings, 1 findings, 2 usage.")
    parser.add_argument("launcher", help="the executable to check")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    parser.add_argument("--probe", help="the hzl-probe program (default: $HZL_PROBE, PATH, the build folder "
                                        "around the launcher, build/native, build/win32)")
    parser.add_argument("--ca-file", help="trust anchors for the signer's chain (PEM), for osslsigncode verify")
    parser.add_argument("--tsa-ca-file", help="trust anchors for the time stamp's chain (PEM)")
    parser.add_argument("--allow-dll", action="append", default=[], metavar="NAME",
                        help="accept one more imported DLL (repeatable)")
    parser.add_argument("--payload", metavar="DIR",
                        help="the payload folder the launcher was built from: every one of its 25 files "
                             "must be carried byte for byte")
    parser.add_argument("--unsigned", metavar="FILE",
                        help="the unsigned launcher of the same build: the launcher must be FILE plus a "
                             "signature")
    parser.add_argument("--provenance", metavar="RECORD",
                        help="the launcher's build record (launcher.exe.intoto.jsonl): signed by the launcher's "
                             "signer, of this launcher, naming its payload and the bill of materials beside it")
    try:
        args = parser.parse_args(argv[1:])
    except SystemExit as exit_request:
        return 0 if exit_request.code == 0 else 2
    if pefile is None:
        print("verify_launcher: the Python module pefile is missing (apt-get install python3-pefile)",
              file=sys.stderr)
        return 2
    probe = find_tool("hzl-probe", [args.probe, os.environ.get("HZL_PROBE")], args.launcher)
    if probe is None:
        print("verify_launcher: hzl-probe not found; build it (target hzl-probe) and pass --probe",
              file=sys.stderr)
        return 2
    if not os.path.isfile(args.launcher):
        print("verify_launcher: %s: no such file" % args.launcher, file=sys.stderr)
        return 2
    if args.payload is not None and not os.path.isdir(args.payload):
        print("verify_launcher: --payload %s: no such folder" % args.payload, file=sys.stderr)
        return 2
    if args.unsigned is not None and not os.path.isfile(args.unsigned):
        print("verify_launcher: --unsigned %s: no such file" % args.unsigned, file=sys.stderr)
        return 2
    if args.provenance is not None and not os.path.isfile(args.provenance):
        print("verify_launcher: --provenance %s: no such file" % args.provenance, file=sys.stderr)
        return 2
    allowed = SYSTEM_DLLS | {name.lower() for name in args.allow_dll}
    try:
        report = verify(args.launcher, probe, args.ca_file, args.tsa_ca_file, allowed,
                        payload_dir=args.payload, unsigned=args.unsigned, provenance=args.provenance)
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        print("verify_launcher: %s" % error, file=sys.stderr)
        return 2
    if args.json:
        json.dump({"file": report.path, "ok": not report.findings, "checks": report.checks,
                   "resources": sorted(report.resources, key=lambda r: r["row"]),
                   "findings": report.findings}, sys.stdout, indent=2)
        print()
    else:
        print_table(report, sys.stdout)
    return 1 if report.findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
