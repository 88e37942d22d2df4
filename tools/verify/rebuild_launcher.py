#!/usr/bin/python3
"""Rebuilds a launcher from its build record and says whether it is the same
(scripts/rebuild-launcher.sh runs this).

    rebuild_launcher.py --provenance RECORD --payload DIR [--source DIR | --repository URL]
                        [--launcher FILE] [--native-tools DIR] [--work DIR] [--keep]

1. The source: --source DIR must be a git checkout of the recorded commit
   without changes; otherwise the recorded commit is checked out from
   --repository URL, or from the repository the record names.
2. The payload folder must hold every payload file the record names, with
   its SHA-256.
3. The launcher is built unsigned in a fresh folder from that source and
   payload with the recorded settings (the build's own record of it names
   the toolchain used here).
4. The toolchain here is compared with the recorded one: a program of
   another version or other bytes is named.
5. The rebuilt launcher's Authenticode image digest (what the signature of
   the released launcher signs) is compared with the recorded one. The same:
   one line says so. Different: the first part of the image that differs is
   named (the headers or a section), and when the released launcher is at
   hand (--launcher, or the record's subject beside the record) and
   diffoscope is installed, diffoscope shows the two images.

A source or payload that differs from the record, or another toolchain, is
named and the rebuild goes on (a warning), so that the comparison shows what
it changes. The record's signature is not checked here: verify_launcher.py
--provenance does that.

Exit status: 0 the same image, 1 another image or a failure, 2 usage.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_record as lr  # noqa: E402

PROGRAM = "rebuild-launcher"


class Failure(Exception):
    pass


def say(text):
    print("%s: %s" % (PROGRAM, text), flush=True)


def warn(text):
    print("%s: warning: %s" % (PROGRAM, text), flush=True)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          **kwargs)


def git(source, *args):
    return run(["git", "-c", "safe.directory=*", "-C", source] + list(args))


# ---------------------------------------------------------------- steps

def check_source(source, recorded):
    commit = recorded.get("commit")
    result = git(source, "rev-parse", "--verify", "HEAD^{commit}")
    if result.returncode != 0:
        warn("%s is not a git checkout: it cannot be shown to be commit %s" % (source, commit))
        return
    here = result.stdout.decode().strip()
    if commit and here != commit:
        warn("the source tree %s is at commit %s, the record names %s: rebuilding from it anyway"
             % (source, here, commit))
    changes = git(source, "status", "--porcelain", "--untracked-files=no").stdout.decode().splitlines()
    if changes:
        warn("the source tree %s has changes that are not committed: %s"
             % (source, ", ".join(line[3:] for line in changes)))
    if recorded.get("clean") is False:
        warn("the recorded build's tree was not clean either: its changes are not in commit %s" % commit)
    if (not commit or here == commit) and not changes:
        say("source: %s is commit %s" % (source, here))


def check_out(url, commit, work):
    if not commit:
        raise Failure("the record names no source commit to check out: give --source DIR")
    source = os.path.join(work, "source")
    say("checking out commit %s of %s" % (commit, url))
    result = run(["git", "clone", "--quiet", "--no-checkout", url, source])
    if result.returncode != 0:
        raise Failure("git clone %s failed: %s" % (url, result.stdout.decode().strip()))
    result = git(source, "-c", "advice.detachedHead=false", "checkout", "--quiet", commit)
    if result.returncode != 0:
        raise Failure("%s has no commit %s: %s" % (url, commit, result.stdout.decode().strip()))
    return source


def check_payload(statement, folder):
    differing = 0
    entries = lr.dependencies(statement, "payload")
    for entry in entries:
        name = entry.get("name", "")
        path = os.path.join(folder, name)
        wanted = (entry.get("digest") or {}).get("sha256")
        if not os.path.isfile(path):
            warn("payload: %s is missing from %s" % (name, folder))
            differing += 1
        elif lr.file_sha256(path) != wanted:
            warn("payload: %s has SHA-256 %s, the record names %s" % (name, lr.file_sha256(path), wanted))
            differing += 1
    if not differing:
        say("payload: the %d files of %s are those the record names" % (len(entries), folder))


def configure_arguments(statement, source, build, payload, native_tools):
    internal = statement["predicate"]["buildDefinition"].get("internalParameters") or {}
    settings = dict(internal.get("cmakeCacheVariables") or {})
    arguments = ["cmake", "-S", source, "-B", build]
    for name, value in settings.items():
        if name == "CMAKE_TOOLCHAIN_FILE" and value and not value.startswith("<build>/"):
            value = os.path.join(source, value)
            if not os.path.isfile(value):
                raise Failure("the recorded toolchain file %s is not in the source tree %s"
                              % (settings[name], source))
        elif value.startswith("<build>/"):
            value = os.path.join(build, value[len("<build>/"):])
        arguments.append("-D%s=%s" % (name, value))
    arguments += ["-DLAUNCHER_PAYLOAD_DIR=" + os.path.abspath(payload), "-DLAUNCHER_SIGNING=OFF"]
    if native_tools:
        arguments.append("-DLAUNCHER_NATIVE_TOOLS_DIR=" + os.path.abspath(native_tools))
    return arguments


def build_unsigned(statement, source, payload, native_tools, work, name):
    build = os.path.join(work, "build")
    log = os.path.join(work, "build.log")
    say("building unsigned in %s (log: %s)" % (build, log))
    env = dict(os.environ)
    for secret in ("LAUNCHER_SIGN_PIN", "LAUNCHER_SIGN_KEY_PASSWORD"):
        env.pop(secret, None)
    with open(log, "wb") as out:
        for command in (configure_arguments(statement, source, build, payload, native_tools),
                        ["cmake", "--build", build, "--target", "launcher", "--parallel", str(os.cpu_count() or 2)]):
            out.write(("$ %s\n" % " ".join(command)).encode())
            out.flush()
            result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
            if result.returncode != 0:
                with open(log, "rb") as handle:
                    tail = handle.read().decode("utf-8", "replace").splitlines()[-15:]
                raise Failure("the build failed (%s):\n%s" % (log, "\n".join(tail)))
    launcher = os.path.join(build, "resources", name)
    if not os.path.isfile(launcher):
        raise Failure("the build made no %s" % launcher)
    return launcher


def compare_toolchain(statement, rebuilt_record):
    try:
        with open(rebuilt_record, "rb") as handle:
            _, _, fresh = lr.read_record(handle.read())
    except (OSError, lr.RecordError) as error:
        warn("the rebuild's own record cannot be read (%s): the toolchain is not compared" % error)
        return
    here = {d["name"]: d for d in lr.dependencies(fresh, "toolchain")}
    differing = 0
    for entry in lr.dependencies(statement, "toolchain"):
        name, notes = entry.get("name"), entry.get("annotations") or {}
        if notes.get("role") == "signing":
            continue   # the rebuild does not sign
        ours = here.get(name)
        if ours is None:
            warn("toolchain: %s (%s) was used by the recorded build, not here" % (name, notes.get("role")))
            differing += 1
            continue
        theirs_version = notes.get("version"), notes.get("packageVersion")
        ours_version = ours["annotations"].get("version"), ours["annotations"].get("packageVersion")
        if theirs_version != ours_version:
            warn("toolchain: %s is %s here, the record has %s" % (
                name, describe(ours["annotations"]), describe(notes)))
            differing += 1
        elif ours["digest"] != entry.get("digest"):
            warn("toolchain: %s has other bytes here (SHA-256 %s) than recorded (%s) at the same version %s"
                 % (name, ours["digest"].get("sha256"), (entry.get("digest") or {}).get("sha256"),
                    describe(notes)))
            differing += 1
    if not differing:
        say("toolchain: the same programs and versions as recorded")


def describe(notes):
    text = notes.get("version") or "?"
    if notes.get("package"):
        text += " (Debian %s %s)" % (notes["package"], notes.get("packageVersion"))
    return text


def show_differences(original, rebuilt, work):
    if not shutil.which("diffoscope"):
        say("diffoscope is not installed: install it (apt-get install diffoscope-minimal) to see the differences")
        return
    image = original
    if shutil.which("osslsigncode"):
        stripped = os.path.join(work, "released-unsigned.exe")
        if run(["osslsigncode", "remove-signature", "-in", original, "-out", stripped]).returncode == 0:
            image = stripped
    say("diffoscope %s %s:" % (original, rebuilt))
    sys.stdout.flush()
    subprocess.run(["diffoscope", "--no-progress", "--text", "-", image, rebuilt], stdin=subprocess.DEVNULL)


def rebuild(args, work):
    with open(args.provenance, "rb") as handle:
        _, _, statement = lr.read_record(handle.read())
    subject = lr.launcher_subject(statement)
    name = subject.get("name") or "launcher.exe"
    recorded_image = subject["annotations"][lr.AUTHENTICODE]
    external = statement["predicate"]["buildDefinition"].get("externalParameters") or {}
    recorded_source = external.get("source") or {}
    if args.source:
        source = os.path.abspath(args.source)
        check_source(source, recorded_source)
    else:
        url = args.repository or recorded_source.get("repository")
        if not url:
            raise Failure("the record names no repository: give --source DIR or --repository URL")
        source = check_out(url, recorded_source.get("commit"), work)
        if recorded_source.get("clean") is False:
            warn("the recorded build's tree was not clean: its changes are not in commit %s"
                 % recorded_source.get("commit"))
    check_payload(statement, args.payload)
    launcher = build_unsigned(statement, source, args.payload, args.native_tools, work, name)
    compare_toolchain(statement, launcher + lr.RECORD_SUFFIX)
    with open(launcher, "rb") as handle:
        data = handle.read()
    image = lr.authenticode_digest(data)
    if image == recorded_image:
        say("identical: the rebuilt %s has the image digest %s that the record names" % (name, image))
        return 0
    difference = lr.first_difference(lr.section_digests(data), subject["annotations"].get(lr.SECTIONS) or [])
    say("DIFFERENT: the rebuilt %s has the image digest %s, the record names %s; the first part that differs: %s"
        % (name, image, recorded_image, difference or "none of the recorded parts (the padding at the end)"))
    original = args.launcher or os.path.join(os.path.dirname(os.path.abspath(args.provenance)), name)
    if os.path.isfile(original):
        show_differences(original, launcher, work)
    return 1


def main(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Rebuilds a launcher from its build record (launcher.exe.intoto.jsonl) and "
        "compares the result with the recorded image digest.",
        epilog="Exit status: 0 the same image, 1 another image or a failure, 2 usage.")
    parser.add_argument("--provenance", required=True, metavar="RECORD", help="the launcher's build record")
    parser.add_argument("--payload", required=True, metavar="DIR", help="the payload folder the record names")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--source", metavar="DIR", help="a checkout of the recorded commit")
    where.add_argument("--repository", metavar="URL", help="where to check the recorded commit out from "
                       "(default: the repository the record names)")
    parser.add_argument("--launcher", metavar="FILE", help="the released launcher, for diffoscope (default: the "
                        "record's subject beside the record)")
    parser.add_argument("--native-tools", metavar="DIR", help="a native build of this tree whose tools the build "
                        "uses (LAUNCHER_NATIVE_TOOLS_DIR) instead of building them")
    parser.add_argument("--work", metavar="DIR", help="the folder to build in (new or empty; default: a "
                        "temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the build folder")
    parser.add_argument("--version", action="version", version="%(prog)s 1")
    try:
        args = parser.parse_args(argv[1:])
    except SystemExit as exit_request:
        return 0 if exit_request.code == 0 else 2
    for option, path, kind in (("--provenance", args.provenance, os.path.isfile),
                               ("--payload", args.payload, os.path.isdir),
                               ("--source", args.source, os.path.isdir),
                               ("--native-tools", args.native_tools, os.path.isdir),
                               ("--launcher", args.launcher, os.path.isfile)):
        if path is not None and not kind(path):
            print("%s: %s %s: no such %s" % (PROGRAM, option, path, "file" if kind is os.path.isfile else "folder"),
                  file=sys.stderr)
            return 2
    if args.work:
        if os.path.exists(args.work) and (not os.path.isdir(args.work) or os.listdir(args.work)):
            print("%s: --work %s is not a new or empty folder" % (PROGRAM, args.work), file=sys.stderr)
            return 2
        os.makedirs(args.work, exist_ok=True)
        work = os.path.abspath(args.work)
    else:
        work = tempfile.mkdtemp(prefix="rebuild-launcher.")
    try:
        return rebuild(args, work)
    except (Failure, lr.RecordError, OSError, KeyError) as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    finally:
        if args.keep:
            say("the build folder is kept: %s" % work)
        elif not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
