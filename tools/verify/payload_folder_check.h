// The check of a payload folder, for payload-check (the build's input check)
// and payload-make (which checks the folder it has made).
//
// DIR must hold the 25 files of the payload manifest under their exact names,
// letter case included. A compressed row must be a sound "!HZL" file by the
// one verdict (compress/hzl_verdict.h: it decodes with the launcher's own
// decoder to the size its header states, and nothing follows the stream); a
// plain row must not start with "!HZL". A file that is not in the manifest
// but looks like a misnamed payload file (the same name in another letter
// case, a name one or two edits away from a manifest name, a name ending in
// "_", or contents starting with "!HZL") is an error too: it is probably the
// file that a row was meant to get. Other files are ignored, with a note on
// standard output.
//
// A folder that holds none of the compressed rows but the files they are
// made from (tools/common/payload_sources.h) is the product's uncompressed
// folder: that is said once, pointing to payload-make, instead of a line for
// every row.
#pragma once

#include <string>

// Checks `dir`, printing each problem as "PROGRAM: PATH: what" on standard
// error; answers the number of problems, or -1 when the folder cannot be read
// (said too).
int CheckPayloadFolder(const std::string& dir, const char* program);

// Names on standard output each row's file in `dir` that is a symbolic link,
// one line each: the row, the link and the file it ends in, which is what
// the resource compiler packs ("PROGRAM: row 13, Lesehinweis.txt: DIR/... is
// a symbolic link, packed from /the/file"). Answers how many there are.
int TellPayloadLinks(const std::string& dir, const char* program);
