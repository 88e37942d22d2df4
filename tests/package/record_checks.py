"""Checks of a launcher's build record and bill of materials that do not go
through the project's own readers (tools/verify): the DSSE signature is
checked by openssl with the public key of the certificate that signed the
launcher (found by openssl in the Authenticode signature that osslsigncode
extracts), the Statement and its predicate are read with a plain JSON reader
against the field names the in-toto and SLSA formats publish, and the bill of
materials is validated by CycloneDX's own JSON schema through the CycloneDX
library (tests/package/cyclonedx, installed by scripts/install-deps.sh).
"""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SBOM_VALIDATOR = os.path.join(HERE, "cyclonedx", "validate-sbom.mjs")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$")


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def envelope_and_statement(record):
    with open(record, "rb") as handle:
        lines = handle.read().splitlines()
    envelope = json.loads(lines[0])
    return envelope, base64.b64decode(envelope["payload"]), json.loads(base64.b64decode(envelope["payload"]))


def signer_public_key(test, launcher, scratch):
    """The signer's certificate from the launcher's Authenticode signature,
    as openssl finds it: the certificate whose serial number the signer
    information names. Returns the path of its public key."""
    signature = os.path.join(scratch, "authenticode.der")
    result = run(["osslsigncode", "extract-signature", "-in", launcher, "-out", signature], stdin=subprocess.DEVNULL)
    test.assertEqual(result.returncode, 0, result.stderr.decode())
    printed = run(["openssl", "pkcs7", "-inform", "DER", "-in", signature, "-print"]).stdout.decode()
    serial = re.search(r"signer_info:.*?\n\s*serial:\s*(0x[0-9A-Fa-f]+|\d+)\s", printed, re.S).group(1)
    serial = int(serial, 16 if serial.startswith("0x") else 10)
    certificates = run(["openssl", "pkcs7", "-inform", "DER", "-in", signature, "-print_certs"]).stdout.decode()
    for index, pem in enumerate(re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----",
                                           certificates, re.S)):
        path = os.path.join(scratch, "cert%d.pem" % index)
        with open(path, "w") as handle:
            handle.write(pem + "\n")
        own = run(["openssl", "x509", "-in", path, "-noout", "-serial"]).stdout.decode().strip()
        if int(own.split("=", 1)[1], 16) == serial:
            key = os.path.join(scratch, "signer.pub")
            test.assertEqual(run(["openssl", "x509", "-in", path, "-noout", "-pubkey", "-out", key]).returncode, 0)
            return key, path
    test.fail("no certificate of the signature has the signer's serial %s" % serial)


def check_dsse_signature(test, launcher, record):
    """The record's envelope verifies with openssl and the launcher signer's key."""
    envelope, body, _ = envelope_and_statement(record)
    test.assertEqual(envelope["payloadType"], "application/vnd.in-toto+json")
    test.assertEqual(len(envelope["signatures"]), 1)
    with tempfile.TemporaryDirectory(prefix="record-check.") as scratch:
        key, cert = signer_public_key(test, launcher, scratch)
        # DSSE v1 pre-authentication encoding: "DSSEv1" SP LEN(type) SP type SP LEN(body) SP body.
        kind = envelope["payloadType"].encode()
        message = b"DSSEv1 " + str(len(kind)).encode() + b" " + kind + b" " + str(len(body)).encode() + b" " + body
        for name, data in (("pae", message), ("sig", base64.b64decode(envelope["signatures"][0]["sig"]))):
            with open(os.path.join(scratch, name), "wb") as handle:
                handle.write(data)
        result = run(["openssl", "dgst", "-sha256", "-verify", key, "-signature", os.path.join(scratch, "sig"),
                      os.path.join(scratch, "pae")])
        test.assertEqual(result.stdout.strip(), b"Verified OK", result.stderr.decode())
        der = run(["openssl", "x509", "-in", cert, "-outform", "DER"]).stdout
        return hashlib.sha256(der).hexdigest()


def check_statement(test, launcher, record, payload, hzl, rows, source=None, signed=True):
    """The Statement and predicate by the published field names, against the
    files themselves; returns the Statement."""
    _, _, statement = envelope_and_statement(record)
    test.assertEqual(statement["_type"], "https://in-toto.io/Statement/v1")
    test.assertEqual(statement["predicateType"], "https://slsa.dev/provenance/v1")
    subjects = {s["name"]: s for s in statement["subject"]}
    name = os.path.basename(launcher)
    test.assertEqual(subjects[name]["digest"]["sha256"], sha256(launcher))
    osslsigncode = run(["osslsigncode", "verify", "-in", launcher]).stdout.decode() if signed else ""
    if signed:
        image = re.search(r"Current message digest\s*:\s*(\S+)", osslsigncode).group(1).lower()
        test.assertEqual(subjects[name]["annotations"]["authenticodeSha256"], image)
    sbom = launcher + ".cdx.json"
    test.assertEqual(subjects[os.path.basename(sbom)]["digest"]["sha256"], sha256(sbom))

    predicate = statement["predicate"]
    test.assertEqual(set(predicate), {"buildDefinition", "runDetails"})
    definition = predicate["buildDefinition"]
    test.assertTrue(set(definition) <= {"buildType", "externalParameters", "internalParameters",
                                        "resolvedDependencies"}, definition.keys())
    test.assertRegex(definition["buildType"], r"^[a-z][a-z0-9+.-]*:")
    external = definition["externalParameters"]
    test.assertEqual(set(external), {"source", "payload", "signing"})
    test.assertEqual(external["payload"]["folder"], os.path.basename(os.path.normpath(payload)))
    for dependency in definition["resolvedDependencies"]:
        test.assertTrue(set(dependency) <= {"uri", "digest", "name", "downloadLocation", "mediaType", "content",
                                            "annotations"}, dependency)
    by_name = {d["name"]: d for d in definition["resolvedDependencies"]}
    for row in rows:
        entry = by_name[row["file"]]
        test.assertEqual(entry["digest"]["sha256"], sha256(os.path.join(payload, row["file"])), row["file"])
        if row["setup"]:
            with tempfile.TemporaryDirectory(prefix="record-check.") as scratch:
                out = os.path.join(scratch, "decoded")
                test.assertEqual(run([hzl, "decompress", os.path.join(payload, row["file"]), out]).returncode, 0)
                test.assertEqual(entry["annotations"]["decoded"]["sha256"], sha256(out))
    if source is not None:
        commit = run(["git", "-C", source, "rev-parse", "HEAD"]).stdout.decode().strip()
        test.assertEqual(by_name["source"]["digest"]["gitCommit"], commit)
        test.assertEqual(external["source"]["commit"], commit)
    # The toolchain: each program with its SHA-256, and the compiler, linker
    # and resource compiler with the Debian package they came from.
    tools = [d for d in definition["resolvedDependencies"] if d.get("uri", "").startswith("pkg:deb/debian/")]
    for program in ("i686-w64-mingw32-ld", "i686-w64-mingw32-windres", "cmake"):
        test.assertIn(program, [t["name"] for t in tools])
    for tool in tools:
        test.assertRegex(tool["uri"], r"^pkg:deb/debian/[a-z0-9.+-]+@[^?@]+(\?arch=\w+)?$")
        test.assertRegex(tool["digest"]["sha256"], r"^[0-9a-f]{64}$")
    run_details = predicate["runDetails"]
    test.assertRegex(run_details["builder"]["id"], r"^[a-z][a-z0-9+.-]*:")
    for field in ("startedOn", "finishedOn"):
        test.assertRegex(run_details["metadata"][field], RFC3339)
    test.assertLessEqual(run_details["metadata"]["startedOn"], run_details["metadata"]["finishedOn"])
    return statement


def validate_sbom(test, sbom):
    """The bill of materials `sbom` passes CycloneDX's own schema; its document."""
    node = shutil.which("node")
    test.assertIsNotNone(node, "node is not installed (scripts/install-deps.sh)")
    test.assertTrue(os.path.isdir(os.path.join(HERE, "cyclonedx", "node_modules", "@cyclonedx")),
                    "the CycloneDX library is not installed: run scripts/install-deps.sh")
    result = run([node, SBOM_VALIDATOR, sbom])
    test.assertEqual(result.returncode, 0, result.stderr.decode())
    with open(sbom) as handle:
        return json.load(handle)


def check_sbom(test, launcher, rows, payload):
    """The bill of materials is valid by CycloneDX's schema, and names the
    launcher and each payload file by its SHA-256."""
    document = validate_sbom(test, launcher + ".cdx.json")
    test.assertEqual(document["bomFormat"], "CycloneDX")
    test.assertGreaterEqual(tuple(int(x) for x in document["specVersion"].split(".")), (1, 5))
    main = document["metadata"]["component"]
    test.assertEqual(main["name"], os.path.basename(launcher))
    test.assertEqual(main["hashes"], [{"alg": "SHA-256", "content": sha256(launcher)}])
    files = {c["name"]: c for c in document["components"] if c["type"] == "file"}
    test.assertEqual(len(files), len(rows))
    for row in rows:
        test.assertEqual(files[row["file"]]["hashes"][0]["content"], sha256(os.path.join(payload, row["file"])))
    setup = next(r for r in rows if r["setup"])
    test.assertEqual([c["type"] for c in files[setup["file"]]["components"]], ["file"])
    return document


def check_no_paths(test, texts, paths):
    """No text names a path of the build machine: none of `paths`, and no
    string value of the JSON documents that is an absolute path."""
    def strings(value):
        if isinstance(value, dict):
            for k, v in value.items():
                yield k
                yield from strings(v)
        elif isinstance(value, list):
            for v in value:
                yield from strings(v)
        elif isinstance(value, str):
            yield value

    for name, text in texts.items():
        for path in paths:
            test.assertNotIn(path, text, "%s names %s" % (name, path))
        for value in strings(json.loads(text)):
            test.assertFalse(value.startswith("/") or value.startswith("~"), "%s holds the path %s" % (name, value))


def check_all(test, launcher, payload, hzl, rows, paths, source=None):
    """Every independent check of a signed launcher's record and bill of
    materials; the signer's certificate fingerprint."""
    record = launcher + ".intoto.jsonl"
    fingerprint = check_dsse_signature(test, launcher, record)
    statement = check_statement(test, launcher, record, payload, hzl, rows, source)
    check_sbom(test, launcher, rows, payload)
    with open(launcher + ".cdx.json") as handle:
        sbom_text = handle.read()
    check_no_paths(test, {"record": json.dumps(statement), "bill of materials": sbom_text}, paths)
    return fingerprint
