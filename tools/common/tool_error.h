// The error of the native tools: a file and what is wrong with it, printed
// as "PROGRAM: FILE: message" on standard error.
#pragma once

#include <stdexcept>
#include <string>

namespace tools {

class ToolError : public std::runtime_error {
 public:
  ToolError(std::string file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

// strerror(errno), read at once.
std::string Errno();

// "PROGRAM: FILE: message\n" on standard error.
void Report(const char* program, const std::string& file, const std::string& message);

}  // namespace tools
