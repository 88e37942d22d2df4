// Writing one payload resource into one file, byte for byte.
#pragma once

#include <string>

// Writes the resource `name` of type `type` of the own executable unchanged
// into a new file at `path`, replacing an existing file, in a single write
// straight from the mapped image. Raises EResNotFound (nothing is created),
// EFCreateError, or EWriteError (the partial file stays). The file is closed,
// then the resource released, before any error leaves.
void ExtractResourceToFile(const std::string& type, const std::string& name,
                           const std::string& path);
