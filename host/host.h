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
// 0 on failure.
std::uint32_t TempPath(std::uint32_t length, char* buffer);

// ---- Directory tree -----------------------------------------------------

// Creates `path` and its missing parents, parents first; existing directories
// are left alone. Answers false when a directory cannot be created. An empty
// path raises Exception "Das Verzeichnis kann nicht erstellt werden".
bool ForceDirectories(const std::string& path);

// ---- Resources and file streams -----------------------------------------

// A resource of the own module, found by type and name (both strings, case
// ignored) and locked in place; its bytes are read straight from the mapped
// image, never copied. Raises EResNotFound "Ressource %s nicht gefunden"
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
// existing file). Raises EFCreateError "Datei %s kann nicht erstellt werden"
// with the full path. Closed when destroyed.
class FileStream {
 public:
  explicit FileStream(const std::string& path);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Writes `size` bytes in one system write; raises EWriteError
  // "Stream-Write-Fehler" when fewer are stored. The partial file stays.
  void WriteAll(const void* data, std::uint32_t size);

 private:
  std::intptr_t handle_ = -1;
};

// ---- Plain file handles (never raise) -------------------------------------

// Opens an existing file for reading only, not shared. -1 on failure.
std::int32_t FileOpen(const std::string& path);
// Creates a file for reading and writing, not shared, replacing an existing
// one by an empty one. -1 on failure.
std::int32_t FileCreate(const std::string& path);
// The count read (0 at the end of the file), or -1.
std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count);
// The count written, or -1.
std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count);
// FlushFileBuffers; the outcome is ignored.
void FileFlush(std::int32_t handle);
void FileClose(std::int32_t handle);
// The outcome is ignored.
void FileDelete(const std::string& path);

// ---- Memory ---------------------------------------------------------------

// Over the C heap, the same for both platforms (host/memory.cpp).
// Raises EOutOfMemory "Zu wenig Arbeitsspeicher" when the memory can't be had.
void* GetMem(std::size_t size);
void FreeMem(void* block);

// ---- Holding a file ---------------------------------------------------------

// Keeps an existing file open for reading, shared for reading only, so that
// while the object lives nobody can write, replace, rename or delete it; a
// program can still be started from it. A file that cannot be opened so is
// simply not held: nothing is raised.
//
// Between the close of a file that FileCreate made and the hold there is a
// moment in which another process could put a file of its own in its place.
// Replaced() tells that this happened: FileCreate made a file at `path` (and
// it was not deleted through FileDelete since), and what is there now is
// another file, or cannot be held.
class ReadOnlyHold {
 public:
  explicit ReadOnlyHold(const std::string& path);
  ~ReadOnlyHold();
  ReadOnlyHold(const ReadOnlyHold&) = delete;
  ReadOnlyHold& operator=(const ReadOnlyHold&) = delete;

  bool Held() const { return handle_ != -1; }
  bool Replaced() const { return replaced_; }

 private:
  std::intptr_t handle_ = -1;
  bool replaced_ = false;
};

// ---- Launch, end and last-chance report ------------------------------------

// ShellExecuteA(no owner, verb, file, parameters, directory, show); answers
// its result, which the launcher ignores. `parameters` is never null.
std::intptr_t Launch(const char* verb, const char* file, const char* parameters,
                           const char* directory, int show);

// Ends the process normally with exit code 0.
[[noreturn]] void EndProcess();

// Shows an error that escaped the bootstrap (title "Anwendungsfehler") and
// ends the process with exit code 1.
[[noreturn]] void ReportFatal(const Exception& error);

}  // namespace host
