// A recording fake of every service in host/host.h, for native tests.
//
// Link `fake_host` instead of host_posix or host_win32 and the code under test
// talks to an in-memory world that a test sets up and inspects afterwards:
//
//   fake::Reset();                                   // fresh world, empty log
//   fake::Host& h = fake::State();
//   h.AddFile("C:\\T\\in.hzl", bytes);               // parents are created too
//   h.Rules("C:\\T\\out.bin").write_capacity = 100;  // a disk that fills up
//   ... run the code ...
//   EXPECT_EQ(h.FileText("C:\\T\\out.bin"), "...");
//   EXPECT_THAT(h.Calls("File"), ElementsAre("FileOpen C:\\T\\in.hzl", ...));
//
// What it models, and how closely:
//   - Files and directories: a tree of paths, compared as Windows compares
//     them (ASCII case ignored, '/' and '\\' the same). A file can be created
//     only in an existing directory; roots (host/paths.h: "C:\\", "\\",
//     "\\\\server\\share", "." and others) always exist.
//   - Sharing as Windows checks it: an open succeeds only when every handle
//     already open shares what it asks for (reading, writing) and it shares
//     what each of them has; nothing shares deletion. FileOpen, FileCreate
//     and FileStream share nothing, a ReadOnlyHold shares reading. So a
//     second open or create of a file that has a handle fails, and so does
//     deleting it (as DeleteFileA does); a hold is refused while the file is
//     open for writing anywhere. OpenElsewhere stands for another process.
//   - Time: Pause moves a clock (`now_ms`) on, and nothing else waits.
//   - Handles count up from 3, one per successful FileOpen/FileCreate/FileStream.
//     Calls on a handle that is not open are counted in `bad_handle_calls`.
//   - Per-path rules (PathRules) make opens, creates, reads and writes fail.
//   - Memory: GetMem hands out real blocks; the n-th call can be made to raise
//     EOutOfMemory (or std::bad_alloc). Blocks still held are in `live_blocks`; freeing an unknown
//     block is counted in `bad_frees`.
//   - Resources: (type, name) → bytes, matched case-insensitively.
//   - TempPath answers `temp_path` with GetTempPathA semantics.
//   - DirectoryHold holds an existing directory that is no link, one at a
//     time; the fake finds files by path all the same (it has no paths to
//     bend). As the Windows host does, every file service refuses a path
//     whose last part is no bare name and, while a directory is held, a file
//     in any other directory (host/paths.h IsBareName, and SamePath below).
//   - One name one file: a path whose rules say it has a case twin is refused
//     as the Windows host refuses it; a FileStream that made its file and
//     finds a twin after writing removes the file again.
//   - The last-chance report: ReportFatal is the real order
//     (host/last_chance.cpp) over the fake's steps. DebuggerAttached answers
//     `debugger_attached`; AskUnhandledExceptionFilter answers
//     `unhandled_answer` (the box by default).
//   - EndProcess, ShowFatalReport (the box) and LeaveToSystem record the exit
//     code (the box also the error) and then throw fake::ProcessEnded, so
//     that a test can unwind out of code that would otherwise never return.
//     ProcessEnded is no Exception: code that catches Exception does not
//     swallow it.
//
// The call log has one line per call, with its arguments, e.g.
//   "GetMem 32784", "FreeMem 32784", "FileOpen C:\\T\\in.hzl",
//   "FileCreate C:\\T\\out.bin", "FileRead 3 32768", "FileWrite 4 32768",
//   "FileFlush 3", "FileClose 3", "FileDelete C:\\T\\out.bin",
//   "ForceDirectories C:\\T\\x", "TempPath 255", "AppInitialize",
//   "AppSetTitle Setup", "AppRun", "ResourceData FILE Test1",
//   "ResourceRelease FILE Test1", "FileStream C:\\T\\x\\a.bin",
//   "FileStreamWrite 5 1200", "FileStreamClose 5",
//   "Launch open C:\\T\\x\\Setup.exe '' C:\\T\\x 5", "FileSeek 3 0",
//   "DirectoryHold C:\\T\\x", "DirectoryRelease C:\\T\\x",
//   "ReadOnlyHold C:\\T\\x\\Setup.exe", "ReadOnlyRead 7 32768",
//   "ReadOnlyRelease 7", "Pause 50", "Rewritten C:\\T\\x\\Setup.exe",
//   "InUseElsewhere C:\\T\\x\\Setup.exe 500", "OnlyEntryOfItsName C:\\T\\x\\Setup.exe",
//   "CaseTwin C:\\T\\x\\Setup.exe", "FileStreamRemove 5",
//   "EndProcess 0", "UnhandledExceptionFilter EResNotFound Ressource Test9 nicht gefunden",
//   "ReportBox EResNotFound Ressource Test9 nicht gefunden",
//   "LeaveToSystem EResNotFound Ressource Test9 nicht gefunden".
// A call that fails is logged all the same; its answer is not part of the line.
//
// Not thread-safe; one world per test program, reset by each test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace fake {

// Whether two paths name the same directory: by the path rules of every
// host (host/paths.h ComparisonForm), ASCII case ignored where the Windows
// host compares as NTFS does.
bool SamePath(const std::string& a, const std::string& b);

// Thrown by EndProcess, ShowFatalReport and LeaveToSystem in place of ending
// the process.
struct ProcessEnded {
  int code;
};

// Compares paths and resource names as Windows does: ASCII case ignored and,
// for paths, '/' equal to '\\'.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Ways to make operations on one path fail. All off by default.
struct PathRules {
  bool cannot_open = false;    // FileOpen answers -1
  bool cannot_create = false;  // FileCreate / FileStream / ForceDirectories fail
  bool locked = false;         // held by another process: open, create and delete fail
  // A FileRead whose range [position, position + count) reaches this offset
  // answers -1 and moves nothing (so do all later ones that reach it).
  std::int64_t read_fails_at = -1;
  // The file can hold at most this many bytes (a full disk): a write stores
  // what still fits and answers that count; a write of which nothing fits
  // answers -1. Negative: no limit.
  std::int64_t write_capacity = -1;
  // The n-th write (1-based, counted per path since Reset) answers -1 and
  // stores nothing. 0: never.
  int write_fails_on = 0;
  // Another process rewrites the file with these bytes as soon as a handle
  // that wrote it (FileCreate or FileStream) is closed.
  std::optional<std::vector<std::uint8_t>> rewritten_after_close;
  // Another process (a scanner) opens the file without sharing as soon as a
  // handle that wrote it is closed, and keeps it open for this many
  // milliseconds of `now_ms`: opens, creates, holds and deletes of it fail
  // meanwhile, and a hold tells InUse. Negative: never.
  std::int64_t in_use_after_close_ms = -1;
  // The path is a link to somewhere else (a junction, a symbolic link, a
  // second hard link), which the Windows host refuses: every open, create,
  // hold or delete of a file through it fails, and a directory so marked is
  // not held.
  bool link = false;
  // Another entry of the directory has this name in another letter case
  // ("SETUP.EXE" beside "setup.exe"), which the Windows host refuses as it
  // refuses a link: opens, creates, holds and deletes fail and
  // IsOnlyEntryOfItsName answers false. With `case_twin_after_create` the
  // twin comes only once a handle has created the file (FileCreate or
  // FileStream), before it is written.
  bool case_twin = false;
  bool case_twin_after_create = false;
};

struct Launched {
  std::string verb, file, parameters, directory;
  int show;
};

class Host {
 public:
  // ---- Setting up the world -------------------------------------------
  // Adds or replaces a file, creating its parent directories.
  void AddFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
  void AddFile(const std::string& path, const std::string& bytes);
  // Adds a directory and its parents.
  void AddDirectory(const std::string& path);
  void AddResource(const std::string& type, const std::string& name,
                   const std::vector<std::uint8_t>& bytes);
  // The rules of a path (created on first use).
  PathRules& Rules(const std::string& path);

  // ---- Looking at it afterwards ----------------------------------------
  bool FileExists(const std::string& path) const;
  bool DirectoryExists(const std::string& path) const;
  // The bytes of a file; std::nullopt when there is none.
  std::optional<std::vector<std::uint8_t>> FileBytes(const std::string& path) const;
  // The same as text; "<missing>" when there is no such file.
  std::string FileText(const std::string& path) const;
  // Log lines that start with `prefix` ("" for all), in order.
  std::vector<std::string> Calls(const std::string& prefix = "") const;
  // Number of log lines that start with `prefix`.
  std::size_t CountCalls(const std::string& prefix) const;
  // As Calls, with the handle of each call on a handle (FileRead 3 4,
  // ReadOnlyRelease 7, ...) named by the path it was opened on, in angle
  // brackets ("FileRead <C:\\T\\in.hzl> 4"): for tests that care which file a
  // call was on, not how many handles were given out before.
  std::vector<std::string> NamedCalls(const std::string& prefix = "") const;
  // Handles still open.
  std::size_t OpenHandles() const { return handles.size(); }

  // ---- Another process ----------------------------------------------------
  // Opens an existing file as another process would (not logged): the handle,
  // or -1 when the file is missing or the sharing of the handles already open
  // forbids it. Closed with CloseElsewhere (not logged, no rules applied).
  std::int32_t OpenElsewhere(const std::string& path, bool write, bool share_read,
                             bool share_write);
  void CloseElsewhere(std::int32_t handle);

  // ---- Configuration ----------------------------------------------------
  // The directory TempPath answers, normally ending in a backslash.
  std::string temp_path = "C:\\T\\";
  // TempPath answers 0 (failure) and writes nothing.
  bool temp_path_fails = false;
  // GetMem call number n (1-based since Reset) raises EOutOfMemory. 0: never.
  int get_mem_fails_on = 0;
  // The failing GetMem throws std::bad_alloc instead of EOutOfMemory.
  bool get_mem_throws_bad_alloc = false;
  // What Launch answers (ShellExecuteA's "success" is anything above 32).
  std::intptr_t launch_result = 33;
  // The clock that Pause moves on, in milliseconds since Reset.
  std::int64_t now_ms = 0;
  // What DebuggerAttached and AskUnhandledExceptionFilter answer.
  bool debugger_attached = false;
  host::UnhandledAnswer unhandled_answer = host::UnhandledAnswer::kExecuteHandler;

  // ---- Recorded --------------------------------------------------------
  std::vector<std::string> log;
  std::vector<std::string> created_directories;  // by ForceDirectories, in order
  std::vector<Launched> launches;
  std::string title;  // AppSetTitle
  std::optional<int> exit_code;
  std::string fatal_class, fatal_message;  // the box (ShowFatalReport)
  std::map<const void*, std::size_t> live_blocks;
  int get_mem_calls = 0;
  int bad_frees = 0;
  int bad_handle_calls = 0;

  // ---- Internal state, used by the fake services -----------------------
  struct Resource {
    std::string type, name;
    std::vector<std::uint8_t> bytes;
  };
  struct OpenFile {
    std::string path;
    std::int64_t position = 0;
    bool writable = false;
    bool share_read = false;
    bool share_write = false;
  };
  std::map<std::string, std::vector<std::uint8_t>, NoCaseLess> files;
  std::set<std::string, NoCaseLess> directories;
  // By DirectoryHold, by a number of their own (not a file handle).
  std::map<std::intptr_t, std::string> held_directories;
  std::intptr_t next_directory_hold = 1;
  // Until when another process holds a file open (in_use_after_close_ms).
  std::map<std::string, std::int64_t, NoCaseLess> in_use_until;
  std::map<std::string, PathRules, NoCaseLess> rules;
  std::map<std::string, int, NoCaseLess> writes_per_path;
  std::list<Resource> resources;  // a list: ResourceData keeps pointers
  std::map<std::int32_t, OpenFile> handles;
  std::int32_t next_handle = 3;
  // The path of every handle given out since Reset, kept after it is closed.
  std::map<std::int32_t, std::string> handle_paths;
  int live_resources = 0;

  // A new handle on `file`, counted up from 3.
  std::int32_t NewHandle(const OpenFile& file);
  // Shared by FileCreate and FileStream: -1 or a new handle.
  std::int32_t CreateForWriting(const std::string& path);
  // Shared by FileWrite and FileStream::WriteAll.
  std::int32_t WriteTo(std::int32_t handle, const void* buffer, std::int32_t count);
  // Shared by FileRead and ReadOnlyHold::Read.
  std::int32_t ReadFrom(std::int32_t handle, void* buffer, std::int32_t count);
  // Shared by FileClose and FileStream: closes, then applies the rules that
  // another process acts on the file once it is closed.
  void CloseHandleOf(std::int32_t handle);
  bool ParentExists(const std::string& path) const;
  // Whether the file services may reach `path` at all: its last part a bare
  // name and, while a directory is held, in that directory.
  bool InReach(const std::string& path) const;
  bool IsOpen(const std::string& path) const;
  // Whether an open of `path` asking for writing (or reading only) and
  // sharing what is given goes with every handle of it already open.
  bool SharingAllows(const std::string& path, bool write, bool share_read, bool share_write) const;
  // Another process holds the file now (locked, or in_use_after_close_ms).
  bool InUseElsewhere(const std::string& path) const;
  const PathRules* FindRules(const std::string& path) const;
  void Log(std::string line) { log.push_back(std::move(line)); }
};

// The one world of this test program.
Host& State();
// Frees what the previous test left (memory blocks included) and starts afresh.
void Reset();

// Helpers for test data.
std::vector<std::uint8_t> Bytes(const std::string& text);
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace fake
