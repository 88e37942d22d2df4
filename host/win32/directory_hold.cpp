// Holding the work directory, and the one-name check of a file in it; both
// over the file layer (file_layer.h), which keeps the held handle.
#include "host/host.h"
#include "host/win32/file_layer.h"
#include "host/win32/handle.h"

namespace host {

DirectoryHold::DirectoryHold(const std::string& path)
    : handle_(win32::ToHost(win32::HoldDirectory(path))) {}

DirectoryHold::~DirectoryHold() { win32::ReleaseDirectory(win32::FromHost(handle_)); }

bool IsOnlyEntryOfItsName(const std::string& path) { return win32::IsOnlyEntryOfItsName(path); }

}  // namespace host
