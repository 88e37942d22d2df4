"""The launcher's build record and bill of materials: their published formats
and the digests they hold, shared by the build step that writes them
(make_record.py), the verifier (provenance_check.py) and the rebuild
(rebuild_launcher.py).

The build record is one DSSE envelope (https://github.com/secure-systems-lab/dsse)
on one line of launcher.exe.intoto.jsonl, holding an in-toto Statement v1 whose
predicate is SLSA provenance v1. The bill of materials is CycloneDX JSON,
launcher.exe.cdx.json. Every field name here is the one the published format
gives; the few of this project's own are annotations and properties.
"""

import base64
import hashlib
import json
import os
import struct
import subprocess
import tempfile

import pe_layout

# The formats.
STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PROVENANCE_TYPE = "https://slsa.dev/provenance/v1"
PAYLOAD_TYPE = "application/vnd.in-toto+json"
CYCLONEDX_VERSION = "1.6"

# What this project's build is: the launcher built by CMake from a source
# commit, a payload folder and the mingw-w64 toolchain, then signed with
# Authenticode. A name, not a location: the README's section "The build
# record" says what it stands for, and a new version of it is given when a
# field changes its meaning.
BUILD_TYPE = "urn:tarnwick-launcher:build-type:cmake-mingw-win32:v1"
# The builder when the build names none of its own (LAUNCHER_BUILDER_ID).
DEFAULT_BUILDER_ID = "urn:tarnwick-launcher:builder:cmake"

RECORD_SUFFIX = ".intoto.jsonl"
SBOM_SUFFIX = ".cdx.json"

# Names of this project's own annotations (in-toto) and properties (CycloneDX).
AUTHENTICODE = "authenticodeSha256"          # the image digest the signature signs
SECTIONS = "peSections"                      # digest of the headers and of each section
PROPERTY_PREFIX = "tarnwick-launcher:"


class RecordError(Exception):
    """A record that cannot be read as the formats say."""


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# ---------------------------------------------------------------- DSSE

def pae(payload_type, body):
    """DSSE's pre-authentication encoding: what the signature signs."""
    kind = payload_type.encode("utf-8")
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(body), body)


def statement_bytes(statement):
    """The bytes of a Statement as the envelope carries them."""
    return (json.dumps(statement, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def envelope_line(body, signatures):
    """The record file's one line: the envelope holding `body`, signed by
    `signatures` (a list of (keyid, signature bytes))."""
    envelope = {"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(body).decode("ascii"),
                "signatures": [{"keyid": keyid, "sig": base64.b64encode(sig).decode("ascii")}
                               for keyid, sig in signatures]}
    return (json.dumps(envelope, separators=(",", ":")) + "\n").encode("ascii")


def read_envelope(data):
    """(envelope, payload bytes) of a record file's bytes; the payload is
    read as a Statement only once its signature is checked (parse_statement)."""
    lines = [line for line in data.splitlines() if line.strip()]
    if len(lines) != 1:
        raise RecordError("holds %d lines, expected one DSSE envelope" % len(lines))
    try:
        envelope = json.loads(lines[0])
    except ValueError as error:
        raise RecordError("is not JSON: %s" % error)
    if not isinstance(envelope, dict):
        raise RecordError("is not a DSSE envelope (not a JSON object)")
    if envelope.get("payloadType") != PAYLOAD_TYPE:
        raise RecordError("payloadType is %r, expected %r" % (envelope.get("payloadType"), PAYLOAD_TYPE))
    try:
        body = base64.b64decode(envelope.get("payload", ""), validate=True)
    except (ValueError, TypeError) as error:
        raise RecordError("payload is not base64: %s" % error)
    if not isinstance(envelope.get("signatures"), list):
        raise RecordError("has no list of signatures")
    return envelope, body


def parse_statement(body):
    """The in-toto Statement v1 with SLSA provenance v1 that `body` holds."""
    try:
        statement = json.loads(body)
    except ValueError as error:
        raise RecordError("payload is not a JSON Statement: %s" % error)
    if not isinstance(statement, dict) or statement.get("_type") != STATEMENT_TYPE:
        raise RecordError("payload is not an in-toto Statement v1 (_type %r)"
                          % (statement.get("_type") if isinstance(statement, dict) else None))
    if statement.get("predicateType") != PROVENANCE_TYPE:
        raise RecordError("predicateType is %r, expected %r" % (statement.get("predicateType"), PROVENANCE_TYPE))
    return statement


def read_record(data):
    """(envelope, payload bytes, statement), unchecked: for the build's own
    records."""
    envelope, body = read_envelope(data)
    return envelope, body, parse_statement(body)


def signatures_of(envelope):
    """The envelope's signatures as (keyid, bytes)."""
    result = []
    for entry in envelope["signatures"]:
        try:
            result.append((entry.get("keyid", ""), base64.b64decode(entry["sig"], validate=True)))
        except (KeyError, ValueError, TypeError, AttributeError):
            raise RecordError("a signature is not base64")
    return result


# ---------------------------------------------------------------- the executable

def authenticode_digest(data):
    """The SHA-256 image digest that an Authenticode signature signs, as
    osslsigncode computes it: the file without the header checksum, the
    security directory entry and the certificate table; an unsigned file is
    padded with zeros to a multiple of 8 bytes, as signing pads it. The same
    for the unsigned and the signed file."""
    layout = pe_layout.Layout(data)
    end = layout.security_offset if layout.security_size else len(data)
    digest = hashlib.sha256()
    digest.update(data[:layout.checksum_offset])
    digest.update(data[layout.checksum_offset + 4:layout.security_entry_offset])
    digest.update(data[layout.security_entry_offset + 8:end])
    if not layout.security_size and len(data) % 8:
        digest.update(bytes(8 - len(data) % 8))
    return digest.hexdigest()


def section_digests(data):
    """[{"name", "sha256"}] of the headers (checksum and security directory
    entry taken as zero, as signing rewrites them) and of each section's raw
    data, in the order of the section table: where two builds differ."""
    layout = pe_layout.Layout(data)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    sections = []
    for index in range(layout.section_count):
        entry = table + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
        raw_size, raw_pointer = struct.unpack_from("<II", data, entry + 16)
        sections.append((name, raw_pointer, raw_size))
    header_end = min([pointer for _, pointer, size in sections if size] or [len(data)])
    headers = bytearray(data[:header_end])
    for offset, size in ((layout.checksum_offset, 4), (layout.security_entry_offset, 8)):
        headers[offset:offset + size] = bytes(size)
    result = [{"name": "headers", "sha256": sha256_hex(bytes(headers))}]
    for name, pointer, size in sections:
        result.append({"name": name, "sha256": sha256_hex(data[pointer:pointer + size])})
    return result


def first_difference(ours, theirs):
    """The first entry of two section_digests lists that differs: a text, or
    None when they are the same."""
    for index, (a, b) in enumerate(zip(ours, theirs)):
        if a["name"] != b["name"]:
            return "section %d is %s here and %s in the record" % (index, a["name"], b["name"])
        if a["sha256"] != b["sha256"]:
            return a["name"] if a["name"] == "headers" else "section %s" % a["name"]
    if len(ours) != len(theirs):
        return "%d sections here, %d in the record" % (len(ours) - 1, len(theirs) - 1)
    return None


# ---------------------------------------------------------------- reading a Statement

def launcher_subject(statement):
    """The Statement's subject that is the launcher (the first one whose
    annotations hold its image digest)."""
    for subject in statement.get("subject") or []:
        if isinstance(subject, dict) and AUTHENTICODE in (subject.get("annotations") or {}):
            return subject
    raise RecordError("names no launcher among its subjects")


def dependencies(statement, kind):
    """The resolved dependencies of one kind ("source", "payload", "toolchain")."""
    try:
        resolved = statement["predicate"]["buildDefinition"]["resolvedDependencies"]
    except (KeyError, TypeError):
        raise RecordError("has no predicate.buildDefinition.resolvedDependencies")
    return [d for d in resolved if isinstance(d, dict) and (d.get("annotations") or {}).get("kind") == kind]


# ---------------------------------------------------------------- signatures

def signer_certificate(data):
    """The DER of the certificate that signed the executable `data`: the one of
    the signature's certificates whose issuer and serial number the signer's
    information names. None when the file carries no signature."""
    der_item, der_children = pe_layout.der_item, pe_layout.der_children
    layout = pe_layout.Layout(data)
    entries = pe_layout.certificate_entries(data, layout) if layout.security_size else []
    if not entries:
        return None
    offset, length = entries[0][0], entries[0][1]
    blob = data[offset + 8:offset + length]
    try:
        _, _, start, end = der_item(blob, 0)                   # ContentInfo
        content = der_children(blob, start, end)[1]           # [0] EXPLICIT
        _, _, start, end = der_item(blob, content[2])         # SignedData
        fields = der_children(blob, start, end)
        certificates = [f for f in fields if f[0] == 0xA0]
        signer_info = der_children(blob, fields[-1][2], fields[-1][3])[0]
        sid = der_children(blob, signer_info[2], signer_info[3])[1]
        issuer, serial = [blob[i[1]:i[3]] for i in der_children(blob, sid[2], sid[3])]
        for _, cert_start, _, cert_end in der_children(blob, certificates[0][2], certificates[0][3]):
            cert = blob[cert_start:cert_end]
            _, _, start, end = der_item(cert, 0)
            tbs = der_children(cert, *der_item(cert, start)[2:4])
            if tbs[0][0] == 0xA0:                             # [0] version
                tbs = tbs[1:]
            if cert[tbs[0][1]:tbs[0][3]] == serial and cert[tbs[2][1]:tbs[2][3]] == issuer:
                return cert
    except (ValueError, IndexError):
        raise RecordError("the launcher's signature cannot be read")
    raise RecordError("the launcher's signature holds no certificate of its signer")


def certificate_der(path):
    """The DER of the first certificate of a PEM file (a certificate chain)."""
    result = subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if result.returncode != 0 or not result.stdout:
        raise RecordError("%s holds no certificate openssl can read" % path)
    return result.stdout


def certificate_subject(der):
    result = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253"],
                            input=der, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    text = result.stdout.decode("utf-8", "replace").strip()
    return text[len("subject="):] if text.startswith("subject=") else text


def signature_verifies(certificate, signature, message):
    """Whether `signature` over `message` (SHA-256) verifies with the public
    key of the DER certificate `certificate`, as openssl checks it."""
    with tempfile.TemporaryDirectory(prefix="launcher-record.") as scratch:
        paths = {}
        for name, data in (("cert.der", certificate), ("sig", signature), ("message", message)):
            paths[name] = os.path.join(scratch, name)
            with open(paths[name], "wb") as handle:
                handle.write(data)
        key = os.path.join(scratch, "key.pem")
        result = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", paths["cert.der"], "-noout",
                                 "-pubkey", "-out", key], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise RecordError("the public key of the signer's certificate cannot be read")
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key, "-signature", paths["sig"],
                                 paths["message"]], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        return result.returncode == 0 and b"Verified OK" in result.stdout
