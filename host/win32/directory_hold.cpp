// Holding the work directory, and the one-name check of a file in it; both
// over the file layer (file_layer.h). The hold owns what it holds; the file
// layer finds files through it while it lives.
#include "host/host.h"
#include "host/win32/file_layer.h"

namespace host {

DirectoryHold::DirectoryHold(const std::string& path) : held_(win32::HoldDirectory(path)) {}

DirectoryHold::~DirectoryHold() = default;

bool IsOnlyEntryOfItsName(const std::string& path) { return win32::IsOnlyEntryOfItsName(path); }

}  // namespace host
