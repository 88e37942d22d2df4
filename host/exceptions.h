// Error classes of the platform layer.
//
// Every failure of the launcher is raised as one of these: an `Exception`
// carries its message text, and each subclass names itself so that the
// last-chance report can show the class. Messages are 8-bit texts in the
// ANSI code page (Windows-1252), like every path in the launcher.
#pragma once

#include <string>

class Exception {
 public:
  explicit Exception(std::string message);
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const std::string& Message() const { return message_; }
  // The class name as the last-chance report shows it.
  virtual const char* ClassName() const { return "Exception"; }
  // Where the error was raised (a code address), for the report.
  const void* Address() const { return address_; }

 private:
  std::string message_;
  const void* address_;
};

// Declares a subclass that adds nothing but its name. Name and Base are
// class names, which parentheses cannot enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LAUNCHER_DECLARE_EXCEPTION(Name, Base)               \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    const char* ClassName() const override { return #Name; } \
  }
// NOLINTEND(bugprone-macro-parentheses)

// The platform's error classes, each raised with its text of host_messages
// below: a resource of the own module is not there (kResNotFound), a file
// stream cannot create its file (kFCreateError) or wrote fewer bytes than
// asked (kWriteError), memory could not be had (kOutOfMemory).
LAUNCHER_DECLARE_EXCEPTION(EResNotFound, Exception);
LAUNCHER_DECLARE_EXCEPTION(EFCreateError, Exception);
LAUNCHER_DECLARE_EXCEPTION(EWriteError, Exception);
LAUNCHER_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// The platform's message texts, exactly as shown to the user.
namespace host_messages {
inline constexpr const char kResNotFound[] = "Ressource %s nicht gefunden";
inline constexpr const char kFCreateError[] = "Datei %s kann nicht erstellt werden";
inline constexpr const char kWriteError[] = "Stream-Write-Fehler";
inline constexpr const char kOutOfMemory[] = "Zu wenig Arbeitsspeicher";
inline constexpr const char kCannotCreateDir[] = "Das Verzeichnis kann nicht erstellt werden";
// "temporäre" with the a-umlaut as 0xE4, the Windows-1252 byte.
inline constexpr const char kNoTempDir[] =
    "Das tempor\xE4re Verzeichnis kann nicht ermittelt werden";
}  // namespace host_messages

// Fills the single %s of a message pattern.
std::string FormatMessage1(const char* pattern, const std::string& argument);
