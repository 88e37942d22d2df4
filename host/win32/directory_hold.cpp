// Holding the work directory, over the file layer (file_layer.h): the hold
// owns what it holds, and the file layer finds files through it while it
// lives.
#include "host/host.h"
#include "host/win32/file_layer.h"

namespace host {

DirectoryHold::DirectoryHold(const std::string& path) : held_(win32::HoldDirectory(path)) {}

DirectoryHold::~DirectoryHold() = default;

}  // namespace host
