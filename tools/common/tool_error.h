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

// Flushes standard output (before a line on standard error, or to show
// progress), keeping the reason should it fail for FinishStandardOutput.
void FlushStandardOutput();

// The end of every tool's main: flushes standard output and answers
// `status`; when anything the tool printed there could not be written (a
// closed pipe, a full disk), says so on standard error ("PROGRAM: standard
// output: cannot write: why") and answers 1 in place of a 0, so that a
// report that never arrived is no success.
int FinishStandardOutput(const char* program, int status);

}  // namespace tools
