#include "host/exceptions.h"

#include <utility>

// Not inlined, so that the return address is the place that raised the error.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)),
      address_(__builtin_extract_return_addr(__builtin_return_address(0))) {}

std::string FormatMessage1(const char* pattern, const std::string& argument) {
  std::string text(pattern);
  const std::string::size_type at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}
