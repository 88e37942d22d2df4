"""What the end-to-end tests and the static checks share."""

# The file names of Test1 .. Test25, in row order.
PAYLOAD_FILES = [
    "tarnwick.ex_", "Kelvora.ex_", "Brondell.ex_", "Quistor.ex_", "Maravex.ex_",
    "Pellquin.ex_", "ovrlib64.dl_", "ovrpdf64.dl_", "ovrsight64.dl_", "ovrlang64.dl_",
    "tarnwick.cHel_", "KelvoraHilfe.pdf", "Lesehinweis.txt", "Abkommen.txt", "dornel.dat",
    "deu.glyphdat_", "osd.glyphdat_", "eng.glyphdat_", "Scanlet.ex_", "PdfKernel64.dl_",
    "twlink32.dl_", "gfxcore.dl_", "Nutzerhinweise.pd_", "Setup.ex_", "Setup.lst",
]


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
