#include "launcher/extract_resource.h"

#include "host/host.h"

void ExtractResourceToFile(const std::string& type, const std::string& name,
                           const std::string& path) {
  // Declared in this order so that they end the other way round: the file
  // is closed before the resource is released, on every path out.
  const host::ResourceData resource(type, name);
  host::FileStream file(path);
  file.WriteAll(resource.Data(), resource.Size());
}
