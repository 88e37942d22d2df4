#include "launcher/payload_manifest.h"

const PayloadEntry PayloadManifest[PayloadRowCount] = {
    {"FILE", "Test1", "tarnwick.ex_"},
    {"FILE", "Test2", "Kelvora.ex_"},
    {"FILE", "Test3", "Brondell.ex_"},
    {"FILE", "Test4", "Quistor.ex_"},
    {"FILE", "Test5", "Maravex.ex_"},
    {"FILE", "Test6", "Pellquin.ex_"},
    {"FILE", "Test7", "ovrlib64.dl_"},
    {"FILE", "Test8", "ovrpdf64.dl_"},
    {"FILE", "Test9", "ovrsight64.dl_"},
    {"FILE", "Test10", "ovrlang64.dl_"},
    {"FILE", "Test11", "tarnwick.cHel_"},
    {"FILE", "Test12", "KelvoraHilfe.pdf"},
    {"FILE", "Test13", "Lesehinweis.txt"},
    {"FILE", "Test14", "Abkommen.txt"},
    {"FILE", "Test15", "dornel.dat"},
    {"FILE", "Test16", "deu.glyphdat_"},
    {"FILE", "Test17", "osd.glyphdat_"},
    {"FILE", "Test18", "eng.glyphdat_"},
    {"FILE", "Test19", "Scanlet.ex_"},
    {"FILE", "Test20", "PdfKernel64.dl_"},
    {"FILE", "Test21", "twlink32.dl_"},
    {"FILE", "Test22", "gfxcore.dl_"},
    {"FILE", "Test23", "Nutzerhinweise.pd_"},
    {"FILE", "Test24", "Setup.ex_"},
    {"FILE", "Test25", "Setup.lst"},
};

namespace {
constexpr PayloadForm C = PayloadForm::Compressed;
constexpr PayloadForm P = PayloadForm::Plain;
}  // namespace

const PayloadStorage PayloadStorageOfRow[PayloadRowCount] = {
    {C, 21058488, 8542992},   // tarnwick.ex_
    {C, 15042048, 5637972},   // Kelvora.ex_
    {C, 10219008, 4811019},   // Brondell.ex_
    {C, 5588472, 2215894},    // Quistor.ex_
    {C, 9116904, 3662238},    // Maravex.ex_
    {C, 2167096, 1090973},    // Pellquin.ex_
    {C, 3261776, 1428381},    // ovrlib64.dl_
    {C, 5010768, 2829383},    // ovrpdf64.dl_
    {C, 18385232, 9060268},   // ovrsight64.dl_
    {C, 1787216, 645761},     // ovrlang64.dl_
    {C, 2105151, 2102594},    // tarnwick.cHel_
    {P, -1, 101172},          // KelvoraHilfe.pdf (PDF document)
    {P, -1, 2894},            // Lesehinweis.txt (text)
    {P, -1, 6111},            // Abkommen.txt (text)
    {P, -1, 970},             // dornel.dat (text)
    {C, 8628461, 7734293},    // deu.glyphdat_
    {C, 10562874, 4802413},   // osd.glyphdat_
    {C, 23466654, 11661396},  // eng.glyphdat_
    {C, 335840, 192798},      // Scanlet.ex_
    {C, 8062976, 4741780},    // PdfKernel64.dl_
    {C, 63488, 31191},        // twlink32.dl_
    {C, 19868576, 9956615},   // gfxcore.dl_
    {C, 144835, 131560},      // Nutzerhinweise.pd_
    {C, 556008, 301440},      // Setup.ex_
    {P, -1, 983},             // Setup.lst (text)
};
