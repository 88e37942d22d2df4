#!/usr/bin/python3
"""Writes the launcher's build record and bill of materials (build step).

    make_record.py started FILE [--stale FILE...]
    make_record.py make --launcher EXE --payload DIR --source DIR --hzl HZL --probe PROBE
                        --work DIR --sbom OUT [options]
    make_record.py envelope --work DIR --out RECORD [--signature SIG --cert CERT]
    make_record.py two-step-pae --launcher UNSIGNED --out PAE
    make_record.py two-step-attach --launcher UNSIGNED --signed SIGNED --signature SIG --record OUT

`started` notes the time the launcher's build began and removes the record
and bill of materials of an earlier build (--stale), so that none is left
beside a launcher it does not describe.

`make` runs after the launcher is linked and signed. It writes the CycloneDX
bill of materials (--sbom) and, into --work, the in-toto Statement with its
SLSA provenance predicate (statement.json) and the bytes that the record's
signature signs (statement.pae, DSSE's pre-authentication encoding). No path
of the build machine goes into either: folders and programs are named by
their last part, the source by its commit and repository URL.

`envelope` puts the Statement into a DSSE envelope, the record's one line.
With --signature (made over statement.pae by scripts/sign-record.sh with the
launcher's own key) the signature is first checked against the public key of
--cert; without it the record is written unsigned and says so.

The two-step flow, for a key that never comes to the build machine: the build
(LAUNCHER_SIGNING=OFF) writes an unsigned record beside the launcher; then
`two-step-pae` (from sign-launcher.sh --extract-data) writes the encoding
that the signing side signs with the launcher's data, and `two-step-attach`
(from sign-launcher.sh --attach-signature) makes the same Statement again,
checks the signature against the certificate that signed the launcher and
writes the record and bill of materials for the signed launcher. The signed
file's SHA-256 does not exist yet when the signing side signs, so such a
record names the launcher by the image digest that its Authenticode
signature signs.

--remove-on-failure FILE (any step, repeatable): removed when the step fails,
so that a build that cannot make its record leaves no launcher behind.
Exit status: 0 done, 1 failed (one line on stderr), 2 usage.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_record as lr  # noqa: E402
import pe_layout  # noqa: E402

TOOL = "make_record.py"


class Failure(Exception):
    pass


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          **kwargs)


def write_file(path, data):
    """Writes `path` through a temporary file beside it: a reader never sees
    half of it, and only a regular file is ever replaced."""
    if os.path.lexists(path) and not os.path.isfile(path):
        raise Failure("%s exists and is not a regular file: it is not replaced" % path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".record.", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_file(path):
    with open(path, "rb") as handle:
        return handle.read()


# ---------------------------------------------------------------- source

def git(source, *args):
    # The tree may belong to another user than the build's (a rebuild, a
    # shared checkout): this one look needs no trust beyond reading.
    result = run(["git", "-c", "safe.directory=*", "-C", source] + list(args))
    return result.stdout.decode("utf-8", "replace").strip() if result.returncode == 0 else None


def public_url(url):
    """The repository URL as it may be published: without user name or
    password; None for a local path, which names a folder of this machine."""
    if not url:
        return None
    parsed = urllib.parse.urlsplit(url)
    if parsed.scheme == "file":
        return None
    if parsed.scheme and parsed.netloc:
        host = parsed.hostname or ""
        if parsed.port:
            host += ":%d" % parsed.port
        return urllib.parse.urlunsplit((parsed.scheme, host, parsed.path, "", ""))
    scp = re.match(r"^(?:[^@/]+@)?([^:/]+):(.+)$", url)     # host:path, as git writes it
    if scp and not parsed.netloc:
        return "ssh://%s/%s" % (scp.group(1), scp.group(2).lstrip("/"))
    return None


def source_facts(source, repository):
    commit = git(source, "rev-parse", "--verify", "HEAD^{commit}")
    facts = {}
    if commit is None:
        return facts, None
    changes = git(source, "status", "--porcelain", "--untracked-files=no")
    facts["commit"] = commit
    facts["clean"] = changes == ""
    url = public_url(repository or git(source, "remote", "get-url", "origin"))
    if url:
        facts["repository"] = url
    dependency = {"name": "source", "digest": {"gitCommit": commit},
                  "annotations": {"kind": "source", "clean": facts["clean"]}}
    if url:
        dependency["uri"] = "git+" + url
    return facts, dependency


# ---------------------------------------------------------------- toolchain

def package_of(path):
    """(name, version, architecture) of the Debian package that installed
    `path`, or None."""
    for candidate in dict.fromkeys([os.path.realpath(path), os.path.abspath(path)]):
        result = run(["dpkg-query", "-S", candidate])
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            name = line.split(": ", 1)[0].split(",")[0].strip()
            query = run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}", name])
            if query.returncode == 0 and query.stdout:
                version, architecture = query.stdout.decode().split("\t")
                return name.split(":")[0], version, architecture
    return None


def purl(package):
    name, version, architecture = package
    return "pkg:deb/debian/%s@%s?arch=%s" % (name, urllib.parse.quote(version, safe=".-_~"), architecture)


def version_line(program):
    result = run([program, "--version"])
    lines = (result.stdout or result.stderr).decode("utf-8", "replace").splitlines()
    if result.returncode != 0 or not lines:
        return None
    # "osslsigncode 2.9, using:" is followed by the libraries' lines.
    return re.sub(r",?\s*using:?$", "", lines[0].strip())


def toolchain_files(programs):
    """(role, path, version) of every program and library file the build's
    output depends on, from the programs CMake used (role=path; a name
    without a folder is looked up on PATH, as the build ran it)."""
    for role, path in programs.items():
        found = path if os.sep in path else shutil.which(path)
        if not found or not os.path.isfile(found):
            raise Failure("the %s %s is not found" % (role, path))
        programs[role] = found
    files = []
    compiler = programs.pop("compiler", None)
    if compiler:
        version = version_line(compiler)
        files.append(("compiler", compiler, version))
        base = os.path.basename(compiler)
        proper = "cc1plus" if "++" in base else "cc1"
        for role, name in (("compiler", proper), ("assembler", "as"), ("linker", "ld")):
            found = run([compiler, "-print-prog-name=" + name]).stdout.decode().strip()
            if os.path.isabs(found) and os.path.isfile(found):
                files.append((role, found, version if role == "compiler" else version_line(found)))
        for name in ("libstdc++.a", "libgcc.a", "libgcc_eh.a", "crt2.o", "libmingw32.a", "libmsvcrt.a",
                     "libkernel32.a"):
            found = run([compiler, "-print-file-name=" + name]).stdout.decode().strip()
            if os.path.isabs(found) and os.path.isfile(found):
                files.append(("runtime library", found, None))
    for role, path in programs.items():
        files.append((role, path, version_line(path)))
    return files


def toolchain_entries(programs):
    entries = []
    for role, path, version in toolchain_files(dict(programs)):
        real = os.path.realpath(path)
        entry = {"name": os.path.basename(path), "digest": {"sha256": lr.file_sha256(real)},
                 "annotations": {"kind": "toolchain", "role": role}}
        package = package_of(path)
        if package:
            entry["uri"] = purl(package)
            entry["annotations"].update({"package": package[0], "packageVersion": package[1]})
        if version:
            entry["annotations"]["version"] = version
        elif package:
            entry["annotations"]["version"] = package[1]
        entries.append(entry)
    return entries


# ---------------------------------------------------------------- payload

def decoded_name(name):
    """The file the inner setup's stored file decodes to: Setup.ex_ -> Setup.exe."""
    return name[:-1] + "e" if name.endswith("_") else name + ".decoded"


def payload_entries(payload, hzl, probe):
    result = run([probe, "--json", "--manifest"])
    if result.returncode != 0:
        raise Failure("hzl-probe --manifest failed: %s" % result.stderr.decode().strip())
    entries = []
    for row in json.loads(result.stdout):
        path = os.path.join(payload, row["file"])
        if not os.path.isfile(path):
            raise Failure("the payload folder has no file %s (row %d)" % (row["file"], row["row"]))
        entry = {"name": row["file"], "digest": {"sha256": lr.file_sha256(path)},
                 "annotations": {"kind": "payload", "row": row["row"], "resource": row["name"],
                                 "form": row["form"], "size": os.path.getsize(path)}}
        if row["setup"]:
            with tempfile.TemporaryDirectory(prefix="make-record.") as scratch:
                out = os.path.join(scratch, "decoded")
                decoded = run([hzl, "decompress", path, out])
                if decoded.returncode != 0:
                    raise Failure("%s does not decode: %s" % (row["file"], decoded.stderr.decode().strip()))
                entry["annotations"]["decoded"] = {"name": decoded_name(row["file"]),
                                                   "sha256": lr.file_sha256(out), "size": os.path.getsize(out)}
        entries.append(entry)
    return entries


# ---------------------------------------------------------------- settings

def preset_of(source, settings):
    """The configure preset of CMakePresets.json whose toolchain and cache
    variables are the build's, or None."""
    try:
        with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as handle:
            presets = json.load(handle).get("configurePresets", [])
    except (OSError, ValueError):
        return None
    for preset in presets:
        toolchain = preset.get("toolchainFile", "").replace("${sourceDir}/", "")
        if toolchain != settings.get("CMAKE_TOOLCHAIN_FILE", ""):
            continue
        if all(settings.get(name) == value for name, value in preset.get("cacheVariables", {}).items()):
            return preset["name"]
    return None


def relative_setting(value, source, build):
    """A setting as it may be published: a path inside the source or build
    folder relative to it, any other absolute path by its last part."""
    for root, mark in ((source, ""), (build, "<build>/")):
        root = os.path.realpath(root) + os.sep
        if os.path.isabs(value) and os.path.realpath(value).startswith(root):
            return mark + os.path.relpath(os.path.realpath(value), root[:-1])
    return os.path.basename(value) if os.path.isabs(value) else value


# ---------------------------------------------------------------- the documents

def launcher_facts(path):
    data = read_file(path)
    layout = pe_layout.Layout(data)
    return {"sha256": lr.sha256_hex(data), "authenticode": lr.authenticode_digest(data),
            "sections": lr.section_digests(data), "signed": layout.security_size != 0}


def sbom_document(name, launcher, payload, toolchain, source, finished, serial):
    def hashes(digest):
        return [{"alg": "SHA-256", "content": digest}]

    def prop(key, value):
        return {"name": lr.PROPERTY_PREFIX + key, "value": str(value)}

    main = {"type": "application", "bom-ref": name, "name": name,
            "properties": [prop(lr.AUTHENTICODE, launcher["authenticode"])]}
    if launcher.get("sha256"):
        main["hashes"] = hashes(launcher["sha256"])
    if source.get("commit"):
        main["version"] = source["commit"]
        main["properties"].append(prop("source-commit", source["commit"]))
    components = []
    for entry in payload:
        notes = entry["annotations"]
        component = {"type": "file", "bom-ref": "payload/" + entry["name"], "name": entry["name"],
                     "hashes": hashes(entry["digest"]["sha256"]),
                     "properties": [prop("row", notes["row"]), prop("resource", notes["resource"]),
                                    prop("stored-form", notes["form"])]}
        if "decoded" in notes:
            decoded = notes["decoded"]
            component["components"] = [{"type": "file", "bom-ref": "payload/" + decoded["name"],
                                         "name": decoded["name"], "hashes": hashes(decoded["sha256"]),
                                         "properties": [prop("decoded-from", entry["name"])]}]
        components.append(component)
    tools = []
    for entry in toolchain:
        notes = entry["annotations"]
        component = {"type": "application" if notes["role"] != "runtime library" else "library",
                     "bom-ref": "toolchain/" + entry["name"], "name": entry["name"],
                     "hashes": hashes(entry["digest"]["sha256"]), "properties": [prop("role", notes["role"])]}
        if "version" in notes:
            component["version"] = notes["version"]
        if "uri" in entry:
            component["purl"] = entry["uri"]
        tools.append(component)
    document = {
        "bomFormat": "CycloneDX", "specVersion": lr.CYCLONEDX_VERSION, "serialNumber": serial, "version": 1,
        "metadata": {"timestamp": finished, "component": main,
                     "tools": {"components": [{"type": "application", "name": TOOL,
                                               "group": "tarnwick-launcher"}]}},
        "components": components,
        "dependencies": [{"ref": name, "dependsOn": [c["bom-ref"] for c in components]}],
        "formulation": [{"bom-ref": "build", "components": tools}],
    }
    return document


def statement_document(name, launcher, sbom_name, sbom_sha256, external, internal, dependencies, builder,
                       started, finished):
    subject = {"name": name, "digest": {"sha256": launcher["sha256"]} if launcher.get("sha256")
               else {lr.AUTHENTICODE: launcher["authenticode"]},
               "annotations": {lr.AUTHENTICODE: launcher["authenticode"], lr.SECTIONS: launcher["sections"],
                               "signed": launcher["signed"]}}
    return {
        "_type": lr.STATEMENT_TYPE,
        "subject": [subject, {"name": sbom_name, "digest": {"sha256": sbom_sha256}}],
        "predicateType": lr.PROVENANCE_TYPE,
        "predicate": {
            "buildDefinition": {"buildType": lr.BUILD_TYPE, "externalParameters": external,
                                "internalParameters": internal, "resolvedDependencies": dependencies},
            "runDetails": {"builder": {"id": builder},
                           "metadata": {"startedOn": started, "finishedOn": finished}},
        },
    }


def signing_facts(args):
    facts = {"route": args.signing_route}
    if args.certificate:
        der = lr.certificate_der(args.certificate)
        facts["certificateSha256"] = lr.sha256_hex(der)
        facts["certificateSubject"] = lr.certificate_subject(der)
    if args.tsa_url:
        facts["timeStampUrls"] = args.tsa_url
    elif args.signing_route != "none":
        facts["timeStamp"] = "local time-stamp authority"
    return facts


def make(args):
    launcher = launcher_facts(args.launcher)
    source, source_dependency = source_facts(args.source, args.repository)
    settings = dict(s.split("=", 1) for s in args.setting)
    build = os.path.dirname(os.path.abspath(args.work))
    settings = {k: relative_setting(v, args.source, build) for k, v in settings.items()}
    preset = preset_of(args.source, settings)
    internal = dict({"preset": preset} if preset else {}, cmakeCacheVariables=settings)
    payload = payload_entries(args.payload, args.hzl, args.probe)
    toolchain = toolchain_entries(dict(p.split("=", 1) for p in args.program))
    external = {"source": source,
                "payload": {"folder": os.path.basename(os.path.normpath(args.payload)),
                            "demo": args.demo_payload},
                "signing": signing_facts(args)}
    started = read_file(args.started).decode().strip() if args.started and os.path.isfile(args.started) else now()
    finished = now()
    name = os.path.basename(args.launcher)
    serial = "urn:uuid:%s" % uuid.uuid4()
    sbom = json.dumps(sbom_document(name, launcher, payload, toolchain, source, finished, serial),
                      indent=2) + "\n"
    dependencies = ([source_dependency] if source_dependency else []) + payload + toolchain
    statement = statement_document(name, launcher, os.path.basename(args.sbom), lr.sha256_hex(sbom.encode()),
                                   external, internal, dependencies, args.builder_id, started, finished)
    body = lr.statement_bytes(statement)
    os.makedirs(args.work, exist_ok=True)
    write_file(args.sbom, sbom.encode())
    write_file(os.path.join(args.work, "statement.json"), body)
    write_file(os.path.join(args.work, "statement.pae"), lr.pae(lr.PAYLOAD_TYPE, body))
    if not source:
        print("%s: %s is not a git checkout: the record names no source commit" % (TOOL, args.source),
              file=sys.stderr)
    elif not source["clean"]:
        print("%s: the source tree has changes that are not committed: the record says so (clean: false)"
              % TOOL, file=sys.stderr)


def envelope(args):
    body = read_file(os.path.join(args.work, "statement.json"))
    signatures = []
    if args.signature:
        certificate = lr.certificate_der(args.cert)
        signature = read_file(args.signature)
        if not lr.signature_verifies(certificate, signature, lr.pae(lr.PAYLOAD_TYPE, body)):
            raise Failure("the record's signature %s does not verify with the public key of %s"
                          % (args.signature, args.cert))
        signatures.append((lr.sha256_hex(certificate), signature))
    write_file(args.out, lr.envelope_line(body, signatures))
    if signatures:
        print("wrote %s (signed by %s) and %s" % (args.out, lr.certificate_subject(certificate),
                                                  args.out[:-len(lr.RECORD_SUFFIX)] + lr.SBOM_SUFFIX))
    else:
        print("UNSIGNED: %s is not signed (LAUNCHER_SIGNING=OFF)" % args.out)


# ---------------------------------------------------------------- two steps

def two_step_documents(launcher_path):
    """The Statement (bytes) and bill of materials (text) that the two-step
    flow signs for the unsigned launcher at `launcher_path`, made from the
    unsigned record and bill of materials beside it; the same bytes every
    time for the same files."""
    record_path = launcher_path + lr.RECORD_SUFFIX
    sbom_path = launcher_path + lr.SBOM_SUFFIX
    try:
        _, _, statement = lr.read_record(read_file(record_path))
        sbom = json.loads(read_file(sbom_path))
    except (OSError, ValueError, lr.RecordError) as error:
        raise Failure("the build record beside %s cannot be read: %s" % (launcher_path, error))
    subject = lr.launcher_subject(statement)
    data = read_file(launcher_path)
    if pe_layout.Layout(data).security_size:
        raise Failure("%s is signed already" % launcher_path)
    if subject["annotations"][lr.AUTHENTICODE] != lr.authenticode_digest(data) or \
            subject["digest"].get("sha256") != lr.sha256_hex(data):
        raise Failure("%s is the record of another launcher than %s" % (record_path, launcher_path))
    # The signed file does not exist yet: the launcher is named by the image
    # digest its signature will sign, which is the same for both files.
    subject["digest"] = {lr.AUTHENTICODE: subject["annotations"][lr.AUTHENTICODE]}
    subject["annotations"]["signed"] = True
    main = sbom["metadata"]["component"]
    main.pop("hashes", None)
    sbom["version"] = sbom.get("version", 1) + 1
    sbom_text = json.dumps(sbom, indent=2) + "\n"
    for other in statement["subject"]:
        if other is not subject:
            other["digest"] = {"sha256": lr.sha256_hex(sbom_text.encode())}
    statement["predicate"]["buildDefinition"]["externalParameters"]["signing"] = {
        "route": "two-step: signed where the key is (sign-launcher.sh --extract-data, --attach-signature)"}
    return lr.statement_bytes(statement), sbom_text


def two_step_pae(args):
    body, _ = two_step_documents(args.launcher)
    write_file(args.out, lr.pae(lr.PAYLOAD_TYPE, body))


def two_step_attach(args):
    body, sbom = two_step_documents(args.launcher)
    signed = read_file(args.signed)
    certificate = lr.signer_certificate(signed)
    if certificate is None:
        raise Failure("%s carries no signature" % args.signed)
    if lr.authenticode_digest(signed) != lr.authenticode_digest(read_file(args.launcher)):
        raise Failure("%s is not %s signed" % (args.signed, args.launcher))
    signature = read_file(args.signature)
    if not lr.signature_verifies(certificate, signature, lr.pae(lr.PAYLOAD_TYPE, body)):
        raise Failure("the record's signature %s does not verify with the key that signed the launcher (%s): "
                      "it was made for another record or with another key" % (args.signature,
                                                                            lr.certificate_subject(certificate)))
    # The bill of materials goes beside the record under the name the record gives it.
    name = next(s["name"] for s in lr.parse_statement(body)["subject"]
                if lr.AUTHENTICODE not in (s.get("annotations") or {}))
    write_file(os.path.join(os.path.dirname(os.path.abspath(args.record)), os.path.basename(name)), sbom.encode())
    write_file(args.record, lr.envelope_line(body, [(lr.sha256_hex(certificate), signature)]))


# ---------------------------------------------------------------- driver

def started(args):
    for path in args.stale:
        if os.path.isfile(path) or os.path.islink(path):
            os.remove(path)
    os.makedirs(os.path.dirname(os.path.abspath(args.file)), exist_ok=True)
    write_file(args.file, (now() + "\n").encode())


def main(argv):
    # A build that signs through a token or with an encrypted key has the PIN
    # or password in its environment: none of the programs run here needs it.
    for secret in ("LAUNCHER_SIGN_PIN", "LAUNCHER_SIGN_KEY_PASSWORD"):
        os.environ.pop(secret, None)
    parser = argparse.ArgumentParser(prog=TOOL, description="Writes the launcher's build record and bill of "
                                     "materials.", epilog="Exit status: 0 done, 1 failed, 2 usage.")
    commands = parser.add_subparsers(dest="command", required=True)
    step = commands.add_parser("started", help="note the start of the build, remove an earlier record")
    step.add_argument("file")
    step.add_argument("--stale", action="append", default=[])
    step = commands.add_parser("make", help="write the bill of materials and the Statement")
    for option in ("--launcher", "--payload", "--source", "--hzl", "--probe", "--work", "--sbom"):
        step.add_argument(option, required=True)
    step.add_argument("--demo-payload", action="store_true", help="the payload is the build's own demo payload")
    step.add_argument("--program", action="append", default=[], metavar="ROLE=PATH")
    step.add_argument("--setting", action="append", default=[], metavar="NAME=VALUE")
    step.add_argument("--signing-route", default="none",
                      choices=["none", "throw-away test key", "key file", "PKCS#11 token"])
    step.add_argument("--certificate")
    step.add_argument("--tsa-url", action="append", default=[])
    step.add_argument("--builder-id", default=lr.DEFAULT_BUILDER_ID)
    step.add_argument("--repository", default="")
    step.add_argument("--started")
    step = commands.add_parser("envelope", help="write the record: the Statement in a DSSE envelope")
    step.add_argument("--work", required=True)
    step.add_argument("--out", required=True)
    step.add_argument("--signature")
    step.add_argument("--cert")
    step = commands.add_parser("two-step-pae", help="the encoding the signing side signs")
    step.add_argument("--launcher", required=True)
    step.add_argument("--out", required=True)
    step = commands.add_parser("two-step-attach", help="the record of the launcher signed in two steps")
    for option in ("--launcher", "--signed", "--signature", "--record"):
        step.add_argument(option, required=True)
    for sub in commands.choices.values():
        sub.add_argument("--remove-on-failure", action="append", default=[], metavar="FILE")
    try:
        args = parser.parse_args(argv[1:])
    except SystemExit as exit_request:
        return 0 if exit_request.code == 0 else 2
    if args.command == "envelope" and bool(args.signature) != bool(args.cert):
        print("%s: envelope: --signature and --cert go together" % TOOL, file=sys.stderr)
        return 2
    steps = {"started": started, "make": make, "envelope": envelope, "two-step-pae": two_step_pae,
             "two-step-attach": two_step_attach}
    try:
        steps[args.command](args)
    except (Failure, lr.RecordError, OSError, ValueError) as error:
        print("%s: %s" % (TOOL, error), file=sys.stderr)
        for path in args.remove_on_failure:
            if os.path.isfile(path):
                os.remove(path)
                print("%s: removed %s" % (TOOL, path), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
