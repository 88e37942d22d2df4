"""What the end-to-end tests, the static checks and the launcher benchmark
share."""

# The launcher's work directory in %TEMP%, and the report the demo setup
# writes there when it has started.
WORK_DIR_NAME = "Inst-Setup_Tarnwick2026_Win64"
REPORT_NAME = "DemoSetup-Report.txt"

# The file names of Test1 .. Test25, in row order.
PAYLOAD_FILES = [
    "tarnwick.ex_", "Kelvora.ex_", "Brondell.ex_", "Quistor.ex_", "Maravex.ex_",
    "Pellquin.ex_", "ovrlib64.dl_", "ovrpdf64.dl_", "ovrsight64.dl_", "ovrlang64.dl_",
    "tarnwick.cHel_", "KelvoraHilfe.pdf", "Lesehinweis.txt", "Abkommen.txt", "dornel.dat",
    "deu.glyphdat_", "osd.glyphdat_", "eng.glyphdat_", "Scanlet.ex_", "PdfKernel64.dl_",
    "twlink32.dl_", "gfxcore.dl_", "Nutzerhinweise.pd_", "Setup.ex_", "Setup.lst",
]


def read_report(path):
    """The demo setup's report as (fields, {file name: size})."""
    fields, files = {}, {}
    with open(path, "rb") as f:
        for line in f.read().decode("cp1252").split("\r\n"):
            if not line:
                continue
            key, _, value = line.partition(": ")
            if key == "file":
                size, _, name = value.partition(" ")
                files[name] = int(size)
            else:
                fields[key] = value
    return fields, files


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL: " + what)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, "%s: got %r, expected %r" % (what, actual, expected))
