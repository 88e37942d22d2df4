// A folder of a test's own on the host at hand, fresh for each case of the
// tables that every host answers (file_handle_cases.h,
// directory_tree_cases.h): the fake host's "C:\T", a scratch folder under
// $TMPDIR on POSIX, one under the temporary directory on Windows. What is
// put into it or looked at goes around the host services, so that a case
// sees what the services did, not what they say they did.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class HostFolder {
 public:
  virtual ~HostFolder() = default;

  // The path of `name` in the folder; each '/' in `name` becomes the host's
  // separator.
  virtual std::string Path(const std::string& name) const = 0;

  // Puts a file with `bytes`, or a directory, at `name`.
  virtual void PutFile(const std::string& name, const std::string& bytes) = 0;
  virtual void MakeDirectory(const std::string& name) = 0;

  // The bytes of the file at `name`; nothing when there is no file there.
  virtual std::optional<std::string> FileBytes(const std::string& name) const = 0;
  virtual bool IsDirectory(const std::string& name) const = 0;
};

}  // namespace test_support
