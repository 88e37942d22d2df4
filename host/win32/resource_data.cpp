// A resource of the own module, read in place.
//
// FindResourceA takes the name before the type and compares both without
// regard to case; the data stays where the loader mapped it, and the caller
// writes it from there.
#include <windows.h>

#include "host/host.h"
#include "host/win32/own_module.h"

namespace host {

ResourceData::ResourceData(const std::string& type, const std::string& name) {
  const HMODULE module = win32::OwnModule();
  const HRSRC info = FindResourceA(module, name.c_str(), type.c_str());
  if (info == nullptr) throw EResNotFound(FormatMessage1(host_messages::kResNotFound, name));
  const HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) throw EResNotFound(FormatMessage1(host_messages::kResNotFound, name));
  const std::uint32_t size = SizeofResource(module, info);
  const void* data = LockResource(loaded);
  if (data == nullptr && size != 0) {
    FreeResource(loaded);
    throw EResNotFound(FormatMessage1(host_messages::kResNotFound, name));
  }
  handle_ = loaded;
  data_ = data;
  size_ = size;
}

ResourceData::~ResourceData() {
  // A no-op on every 32-bit Windows, kept so the resource is given back
  // where the system would want it.
  if (handle_ != nullptr) FreeResource(static_cast<HGLOBAL>(handle_));
}

}  // namespace host
