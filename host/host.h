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
// existing file; on Windows never through a link, as the plain file handles
// below). Raises EFCreateError (host_messages::kFCreateError) with the
// full path. Closed when destroyed.
class FileStream {
 public:
  explicit FileStream(const std::string& path);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Writes `size` bytes in one system write; raises EWriteError
  // (host_messages::kWriteError) when fewer are stored. The partial file stays.
  void WriteAll(const void* data, std::uint32_t size);

 private:
  std::intptr_t handle_ = -1;
};

// ---- Plain file handles (never raise) -------------------------------------
//
// On Windows none of them opens a file through a link: a file that is a
// reparse point, has more than one hard link, or whose handle is not the
// file named in the directory named (a link that the system follows without
// showing it), is refused as one that cannot be opened or created.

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
// is opened without following a reparse point, and held only when the handle
// shows a directory that is no reparse point (no junction, symbolic link or
// mount point). A directory that cannot be held so is simply not held.
//
// While it is held, every file service below that is given a path directly
// in it (the directory, a backslash, a bare name) finds the file through the
// held directory itself, not by path, and checks that the handle it got is
// that name in that directory (not a link to a file elsewhere).
class DirectoryHold {
 public:
  explicit DirectoryHold(const std::string& path);
  ~DirectoryHold();
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;

  bool Held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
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

// ---- Waiting ------------------------------------------------------------------

// Sleeps for about `milliseconds`.
void Pause(std::uint32_t milliseconds);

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
