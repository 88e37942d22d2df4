"""The verifier's check of a launcher's build record (verify_launcher.py
--provenance RECORD).

One key vouches for both: the record's DSSE signature must verify with the
public key of the certificate that signed the launcher's Authenticode
signature. Then the record must be of this launcher (its subject's SHA-256,
or for a record signed in two steps the image digest, and the image digest
that the Authenticode signature signs), name every payload file that the
launcher carries by its SHA-256 (and Setup.ex_ also by the SHA-256 of what it
decodes to, decoded by hzl, which uses the launcher's own decoder), and name
the bill of materials beside it by its SHA-256. Each finding is one line.
"""

import os
import subprocess
import tempfile

import launcher_record as lr

CHECK = "provenance"


def decoded_sha256(hzl, stored):
    with tempfile.TemporaryDirectory(prefix="verify-provenance.") as scratch:
        source, target = os.path.join(scratch, "stored"), os.path.join(scratch, "decoded")
        with open(source, "wb") as handle:
            handle.write(stored)
        result = subprocess.run([hzl, "decompress", source, target], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            return None
        return lr.file_sha256(target)


def check_signature(report, data, envelope, body):
    """Whether the record's signature is the launcher signer's; each reason
    why not is a finding."""
    try:
        signatures = lr.signatures_of(envelope)
    except lr.RecordError as error:
        report.finding(CHECK, "the record %s" % error)
        return None, False
    try:
        certificate = lr.signer_certificate(data)
    except lr.RecordError as error:
        report.finding(CHECK, str(error))
        return None, False
    if not signatures:
        report.finding(CHECK, "the record is not signed (a build with LAUNCHER_SIGNING=OFF): nothing vouches for it")
        return certificate, False
    if certificate is None:
        report.finding(CHECK, "the launcher carries no signature, so no key vouches for the record")
        return None, False
    fingerprint = lr.sha256_hex(certificate)
    subject = lr.certificate_subject(certificate)
    message = lr.pae(lr.PAYLOAD_TYPE, body)
    if any(lr.signature_verifies(certificate, sig, message) for _, sig in signatures):
        return certificate, True
    if all(keyid and keyid != fingerprint for keyid, _ in signatures):
        report.finding(CHECK, "the record is signed by another key (keyid %s) than the certificate that signed "
                       "the launcher (%s, SHA-256 %s): its signature does not verify with that certificate's key"
                       % (", ".join(k for k, _ in signatures), subject, fingerprint))
    else:
        report.finding(CHECK, "the record was changed after it was signed: its signature does not verify with "
                       "the key of the certificate that signed the launcher (%s)" % subject)
    return certificate, False


def check_subject(report, data, statement):
    try:
        subject = lr.launcher_subject(statement)
    except lr.RecordError as error:
        report.finding(CHECK, "the record %s" % error)
        return None
    notes = subject.get("annotations") or {}
    digest = subject.get("digest") or {}
    image = lr.authenticode_digest(data)
    own = lr.sha256_hex(data)
    if "sha256" in digest and digest["sha256"] != own:
        report.finding(CHECK, "the record is of another launcher: its subject %s has SHA-256 %s, this file %s"
                       % (subject.get("name"), digest["sha256"], own))
    elif notes.get(lr.AUTHENTICODE) != image or digest.get(lr.AUTHENTICODE, image) != image:
        report.finding(CHECK, "the record is of another launcher: it names the image digest %s, this file's "
                       "Authenticode image digest is %s" % (notes.get(lr.AUTHENTICODE), image))
    elif "sha256" not in digest and lr.AUTHENTICODE not in digest:
        report.finding(CHECK, "the record's subject %s has no digest this verifier knows" % subject.get("name"))
    return subject


def check_payload(report, statement, pe, manifest_rows, payload, hzl):
    try:
        recorded = {d.get("name"): d for d in lr.dependencies(statement, "payload")}
    except lr.RecordError as error:
        report.finding(CHECK, "the record %s" % error)
        return 0
    same = 0
    for row in manifest_rows:
        name = row["name"].upper()
        entry = recorded.get(row["file"])
        if entry is None:
            report.finding(CHECK, "the record names no payload file %s (row %d)" % (row["file"], row["row"]))
            continue
        if name not in payload:
            continue   # the resource check names a missing resource
        rva, size = payload[name]
        stored = pe.get_data(rva, size)
        carried = lr.sha256_hex(stored)
        wanted = (entry.get("digest") or {}).get("sha256")
        if carried != wanted:
            report.finding(CHECK, "%s (row %d, %s): the launcher carries SHA-256 %s, the record names %s"
                           % (name, row["row"], row["file"], carried, wanted))
            continue
        decoded = (entry.get("annotations") or {}).get("decoded")
        if row.get("setup"):
            if not isinstance(decoded, dict):
                report.finding(CHECK, "the record names no SHA-256 of what %s decodes to" % row["file"])
                continue
            if hzl is None:
                report.finding(CHECK, "hzl not found ($HZL, beside hzl-probe, PATH, the build folders): what %s "
                               "decodes to was not checked" % row["file"])
                continue
            got = decoded_sha256(hzl, stored)
            if got != decoded.get("sha256"):
                report.finding(CHECK, "%s (row %d) decodes to %s with SHA-256 %s, the record names %s"
                               % (row["file"], row["row"], decoded.get("name"), got, decoded.get("sha256")))
                continue
        same += 1
    for file in set(recorded) - {row["file"] for row in manifest_rows}:
        report.finding(CHECK, "the record names a payload file %s that is no row of the launcher" % file)
    return same


def check_bill(report, statement, subject, record_path):
    named = []
    folder = os.path.dirname(os.path.abspath(record_path))
    for other in statement.get("subject") or []:
        if other is subject or not isinstance(other, dict):
            continue
        name = str(other.get("name"))
        wanted = (other.get("digest") or {}).get("sha256")
        path = os.path.join(folder, os.path.basename(name))
        if not os.path.isfile(path):
            report.finding(CHECK, "the record names %s, which is not beside it (%s)" % (name, path))
            continue
        got = lr.file_sha256(path)
        if got != wanted:
            report.finding(CHECK, "%s beside the record has SHA-256 %s, the record names %s: it was changed"
                           % (name, got, wanted))
            continue
        named.append(name)
    if not named and not report.failed(CHECK):
        report.finding(CHECK, "the record names no bill of materials")
    return named


def check(report, data, pe, manifest_rows, payload, record_path, hzl):
    """Adds the findings about the record at `record_path` for the launcher
    `data` (its pefile `pe`, the payload resources {name: (rva, size)}); `hzl`
    decodes Setup.ex_ (None: not found, which is a finding)."""
    try:
        with open(record_path, "rb") as handle:
            envelope, body = lr.read_envelope(handle.read())
    except (OSError, lr.RecordError) as error:
        report.finding(CHECK, "the record %s cannot be read: %s" % (record_path, error))
        return
    certificate, signed = check_signature(report, data, envelope, body)
    try:
        statement = lr.parse_statement(body)
    except lr.RecordError as error:
        report.finding(CHECK, "the record %s" % error)
        return
    try:
        signing = statement["predicate"]["buildDefinition"]["externalParameters"].get("signing") or {}
        source = statement["predicate"]["buildDefinition"]["externalParameters"].get("source") or {}
    except (KeyError, TypeError, AttributeError):
        report.finding(CHECK, "the record has no predicate.buildDefinition.externalParameters")
        return
    if certificate is not None and signing.get("certificateSha256") not in (None, lr.sha256_hex(certificate)):
        report.finding(CHECK, "the record names the signing certificate %s, the launcher was signed by %s"
                       % (signing.get("certificateSha256"), lr.sha256_hex(certificate)))
    subject = check_subject(report, data, statement)
    same = check_payload(report, statement, pe, manifest_rows, payload, hzl)
    named = check_bill(report, statement, subject, record_path) if subject is not None else []
    report.summary(CHECK, "%s; source %s%s; %d of %d payload files as recorded; %s" % (
        "signed by the launcher's signer %s" % lr.certificate_subject(certificate) if signed else "NOT verified",
        source.get("commit", "unknown")[:12], "" if source.get("clean", True) else " (not clean)", same,
        len(manifest_rows), ", ".join(named) or "no bill of materials"))
