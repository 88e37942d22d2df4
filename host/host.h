// Host services: everything the launcher and the decompressor ask of the
// operating system, in one place.
//
// There is one implementation per platform, chosen at link time:
//   host/win32  over the Windows API (the launcher and its Windows tests)
//   host/posix  over POSIX (native tools and tests)
// and tests of the bootstrap link a recording fake of their own.
//
// Two failure styles meet here, on purpose:
//   - the plain file handles (FileOpen ... FileDelete) never raise; they answer
//     -1 and the caller tests the answer;
//   - resource lookup, file streams, memory and the directory routine raise
//     the error classes of host/exceptions.h.
// All texts are 8-bit strings in the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/exceptions.h"

namespace host {

// ---- Application object -------------------------------------------------

// Start-up: the application object with its hidden window, and the own
// module for resource lookups.
void AppInitialize();
// The application title (the caption of the hidden window, never shown).
void AppSetTitle(const std::string& title);
// The run step; returns at once, as there is no main window.
void AppRun();

// ---- Temporary directory ------------------------------------------------

// GetTempPathA: writes the directory (ending in a backslash) and a zero into
// `buffer` when it fits in `length` characters, and answers the length of the
// path; when it does not fit, answers the length needed including the zero;
// 0 on failure. On Windows the answer counts as a failure too when it is not
// exactly the real (wide) directory: GetTempPathA maps characters outside the
// ANSI code page to look-alikes (L with stroke U+0141 to "L", the full-width
// backslash U+FF3C to a backslash), which would name another directory.
std::uint32_t TempPath(std::uint32_t length, char* buffer);

// ---- Directory tree -----------------------------------------------------

// Creates `path` and its missing parents, parents first; existing directories
// are left alone. Answers false when a directory cannot be created. An empty
// path raises Exception host_messages::kCannotCreateDir.
bool ForceDirectories(const std::string& path);

// ---- Resources and file streams -----------------------------------------

// A resource of the own module, found by type and name (both strings, case
// ignored) and locked in place; its bytes are read straight from the mapped
// image, never copied. Raises EResNotFound (host_messages::kResNotFound)
// with the name as passed. Released when destroyed.
class ResourceData {
 public:
  ResourceData(const std::string& type, const std::string& name);
  ~ResourceData();
  ResourceData(const ResourceData&) = delete;
  ResourceData& operator=(const ResourceData&) = delete;

  const void* Data() const { return data_; }
  std::uint32_t Size() const { return size_; }

 private:
  const void* data_ = nullptr;
  std::uint32_t size_ = 0;
  void* handle_ = nullptr;
};

// A file created for writing (read and write access, not shared, replacing an
// existing file). Raises EFCreateError (host_messages::kFCreateError) with
// the full path. Closed when destroyed.
class FileStream {
 public:
  explicit FileStream(const std::string& path);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Writes `size` bytes in one system write; raises EWriteError
  // (host_messages::kWriteError) when fewer are stored. The partial file stays.
  // Then, on Windows, the file must still be the one entry of its name in
  // its directory (IsOnlyEntryOfItsName); otherwise raises EFCreateError as
  // the constructor does, and a file that the constructor made is removed.
  void WriteAll(const void* data, std::uint32_t size);

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
  bool made_ = false;  // no file of that name was there before
};

// ---- Plain file handles (never raise) -------------------------------------
//
// On Windows every file of the services here (plain handles, file streams,
// holds) is found and checked as host/win32/file_layer.h says: never through
// a link, one name one file, and while the work directory is held only in
// it. A file refused so counts as one that cannot be opened or created.

// Opens an existing file for reading only, not shared. -1 on failure.
std::int32_t FileOpen(const std::string& path);
// Creates a file for reading and writing, not shared, replacing an existing
// one by an empty one. -1 on failure.
std::int32_t FileCreate(const std::string& path);
// The count read (0 at the end of the file), or -1.
std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count);
// The count written, or -1.
std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count);
// Moves to `offset` bytes from the start of the file: the new position, or -1.
std::int32_t FileSeek(std::int32_t handle, std::int32_t offset);
// FlushFileBuffers; the outcome is ignored.
void FileFlush(std::int32_t handle);
void FileClose(std::int32_t handle);
// The outcome is ignored.
void FileDelete(const std::string& path);

// ---- Memory ---------------------------------------------------------------

// Over the C heap, the same for both platforms (host/memory.cpp).
// Raises EOutOfMemory (host_messages::kOutOfMemory) when the memory can't be had.
void* GetMem(std::size_t size);
void FreeMem(void* block);

// ---- Holding the work directory --------------------------------------------

// Keeps the directory `path` open from here until the object goes (the
// launcher: until the process ends), shared for reading and writing but not
// for deletion, so that nobody can rename, delete or replace it meanwhile. It
// is held only when it is a directory that is no link (no junction, symbolic
// link or mount point) and the one entry of its name in the folder above, as
// host/win32/file_layer.h checks. A directory that cannot be held so is
// simply not held. On Windows the folders above it are held the same way,
// so that none of them can be renamed either; one that another process has
// open with delete access is not, and the directory is held all the same.
//
// While it is held, every file service finds a file given as the directory
// (spelt as it was held, letter case aside), a backslash and a bare name
// through the held directory itself, not by path, and refuses a file in any
// other directory. One directory is held at a time.
struct HeldDirectory;  // what the host keeps for it, each host its own
class DirectoryHold {
 public:
  explicit DirectoryHold(const std::string& path);
  ~DirectoryHold();
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;

  bool Held() const { return held_ != nullptr; }

 private:
  std::unique_ptr<HeldDirectory> held_;  // empty when not held
};

// ---- Holding a file ---------------------------------------------------------

// Keeps an existing file open for reading, shared for reading only, so that
// while the object lives nobody can write, replace, rename or delete it; a
// program can still be started from it. The hold is refused while anyone
// else has the file open for writing (or without sharing it for reading).
// A file that cannot be opened so, a directory, or a link to a file
// elsewhere, is simply not held: nothing is raised.
class ReadOnlyHold {
 public:
  explicit ReadOnlyHold(const std::string& path);
  ~ReadOnlyHold();
  ReadOnlyHold(const ReadOnlyHold&) = delete;
  ReadOnlyHold& operator=(const ReadOnlyHold&) = delete;

  bool Held() const { return handle_ != -1; }
  // Not held only because another process has the file open in a way the
  // hold cannot share (a sharing violation): it may be granted a moment later.
  bool InUse() const { return in_use_; }
  // The next bytes of the held file, read through the hold's own handle from
  // the start of the file on: the count read (0 at the end), or -1 (also when
  // nothing is held).
  std::int32_t Read(void* buffer, std::int32_t count);

 private:
  std::intptr_t handle_ = -1;
  bool in_use_ = false;
};

// Whether the directory of `path` holds exactly one entry whose name is the
// name of `path` without regard to case (a folder can hold "SETUP.EXE" and
// "setup.exe" side by side, and an open and a launch by path may then reach
// different files). Read from the held directory's handle; false for a path
// that the file services would refuse.
bool IsOnlyEntryOfItsName(const std::string& path);

// ---- Waiting ------------------------------------------------------------------

// Sleeps for about `milliseconds`.
void Pause(std::uint32_t milliseconds);

// ---- Launch, end and last-chance report ------------------------------------

// The shell launch of a program: no owner, verb, file, parameters, directory
// and show command as ShellExecuteA takes them; answers what ShellExecuteA
// would (above 32 on success), which the launcher ignores. `parameters` is
// never null. On Windows the program is started as the machine's own class
// for programs says (host/win32/launch.cpp), whatever the user registered.
std::intptr_t Launch(const char* verb, const char* file, const char* parameters,
                     const char* directory, int show);

// The launcher's exit codes: after a normal run, whatever the decompression
// and the launch gave; after the last-chance report.
inline constexpr unsigned kExitCodeNormal = 0;
inline constexpr unsigned kExitCodeReported = 1;

// Ends the process normally with kExitCodeNormal.
[[noreturn]] void EndProcess();

// ---- Last-chance report ------------------------------------------------------
//
// An error that escapes the bootstrap goes to ReportFatal, which is the same
// for every platform (host/last_chance.cpp): unless a debugger is attached,
// the system's handling of an unhandled exception is asked first
// (AskUnhandledExceptionFilter); when it takes the error over
// (kContinueSearch), the process is left to the system (LeaveToSystem) and
// shows no box; otherwise the box is shown and the process ends with
// kExitCodeReported (ShowFatalReport). The platform gives the four steps.

// The exception code under which such an error is handed to the system: the
// code that a just-in-time debugger and Windows Error Reporting name, and the
// exit code when the system ends the process. The customer bit (0x20000000)
// keeps it apart from the system's own codes. Its low byte (0x43) is neither
// kExitCodeNormal nor kExitCodeReported, so it stays apart from them where
// only the low 8 bits of an exit code are seen (a Linux parent under Wine).
inline constexpr std::uint32_t kUnhandledErrorCode = 0xE04C4E43;

// What UnhandledExceptionFilter answered.
enum class UnhandledAnswer {
  // EXCEPTION_EXECUTE_HANDLER (and anything but the answer below): the
  // program's own handler runs, the box.
  kExecuteHandler,
  // EXCEPTION_CONTINUE_SEARCH: the system takes the error over (a
  // just-in-time debugger has attached to the process).
  kContinueSearch,
};

// Whether a debugger is attached to the process (IsDebuggerPresent).
bool DebuggerAttached();

// Hands `error` to the system's handling of an unhandled exception,
// UnhandledExceptionFilter, as an exception of kUnhandledErrorCode raised
// where the error was raised. The system may start the just-in-time debugger
// that the machine names, or report the error (Windows Error Reporting).
UnhandledAnswer AskUnhandledExceptionFilter(const Exception& error);

// Shows `error` in the box titled "Anwendungsfehler", then ends the process
// with kExitCodeReported.
[[noreturn]] void ShowFatalReport(const Exception& error);

// Raises kUnhandledErrorCode again, with no handler of ours: the system ends
// the process as it ends any with an unhandled exception (a debugger that
// has attached sees it as unhandled; the exit code is the exception code).
[[noreturn]] void LeaveToSystem(const Exception& error);

// The last-chance report of an error that escaped the bootstrap, in the order
// above. Never returns.
[[noreturn]] void ReportFatal(const Exception& error);

}  // namespace host
