// The file layer of host_win32: every file that the host services open,
// create, hold or delete, and the hold of the work directory, go through
// here and nowhere else.
//
// Never through a link, one name one file, and in the held work directory
// only:
//
//   - A file is found relative to a handle of its directory (NtCreateFile
//     with RootDirectory, looked up in ntdll, which every process has
//     loaded), never by a path someone could bend meanwhile. While a
//     directory is held (HoldDirectory) that is the held handle, and a file
//     in any other directory is refused: the launcher then writes nowhere
//     else. The held directory is found by the comparison of the final-path
//     check below (wide_paths.h), so a path in it never misses the hold.
//     With no directory held, the directory is opened for the one call as a
//     held one would be (checked against the folder above it, as below).
//   - The name opened relative to it is one bare name (host/paths.h
//     IsBareName, a BareName in file_layer.cpp): no separator that would
//     climb elsewhere, no ':' that would open an alternate data stream,
//     neither "." nor "..".
//   - On the handle that came back: no directory, no reparse point
//     (junction, symbolic link), exactly one hard link; and its final path
//     (GetFinalPathNameByHandleW) is the directory's final path, a backslash
//     and the name, compared whole and without regard to case. The final
//     path is what catches a link that the system follows without showing
//     it (under Wine a Unix symbolic link to a file looks like a plain file,
//     also one beside its target: "Setup.exe" to "Setup.exe2"). The held
//     directory's final path is taken once, when it is held: should a folder
//     above it be renamed afterwards (the folders above are held too, but
//     one that another process had open with delete access is not, and a
//     Linux process under Wine ignores every hold), its files no longer
//     match and are refused.
//   - The directory holds exactly one entry whose name is the file's name
//     without regard to case, read from the directory's own handle. A folder
//     can hold "SETUP.EXE" and "setup.exe" side by side (a directory whose
//     case sensitivity is switched on; under Wine any Linux process): the
//     open reaches one of them and a launch by path may start the other.
//     host::IsOnlyEntryOfItsName (host.h) is this check alone, defined here
//     beside the others.
//   - A new file is made only where no name exists at all (FILE_CREATE), so a
//     dangling link is never followed to make a file elsewhere; an existing
//     one is cut to nothing only once it has passed every check. A file that
//     this call made and then refuses is removed through the handle that
//     made it; an existing file that is refused is left as it was.
//
// Anything refused counts as a file that cannot be opened or created. No
// function here raises.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/win32/handle.h"

namespace host::win32 {

// A directory handle with the final path it had when it was opened.
struct Directory {
  Handle handle;
  std::wstring final_path;
};

enum class FileUse {
  // Read and write access, no sharing; an existing file cut to nothing
  // (what CREATE_ALWAYS does) once it has passed the checks.
  kCreate,
  // Read access, no sharing; the file must exist.
  kRead,
  // Read access, shared for reading only; the file must exist.
  kHold,
};

struct OpenedFile {
  Handle handle;        // empty when refused
  bool made = false;    // made by this open (then the handle may remove it)
  bool in_use = false;  // refused only because another handle does not share what was asked
};

OpenedFile OpenFile(const std::string& path, FileUse use) noexcept;

// Removes the file that `file` (an OpenFile that made it) has open, through
// that handle, and closes it.
void RemoveMadeFile(Handle file) noexcept;

// Deletes the file at `path`, found and checked as an open is: a link is
// left alone, and so is its target. The outcome is not told.
void DeleteInPlace(const std::string& path) noexcept;

// Holds the directory `path`: opened with list, traverse and read-attribute
// access, shared for reading and writing but not for deletion (Windows
// checks a directory's sharing as a file's, so nobody can rename or delete
// it, or move a junction into its place), found through the folder above it
// and checked as a file is (a directory, no reparse point, its final path
// that folder's, a backslash and its name; the folders above may be links
// of the user's own). A drive's root or the current directory is opened by
// path. Before it, the folders above it are held, from below the root down,
// each opened relative to the one above with list and read-attribute access
// and the same sharing: Windows refuses to rename a folder while anything
// below it is open, Wine does not, and a launch by path would follow such a
// rename. A folder above that another process has open with delete access is
// passed, not held; the directory is held all the same. Answers the hold,
// or nothing when it is no such directory, or when a directory is held
// already.
std::unique_ptr<HeldDirectory> HoldDirectory(const std::string& path) noexcept;

}  // namespace host::win32

namespace host {

// What a held directory keeps (HoldDirectory): its handle and final path,
// the path it was held by (widened, compared as wide_paths.h compares), and
// the folders above it. Owned by its DirectoryHold; while it lives, every
// file service finds its files through it. When it goes, the file layer lets
// go of it, then its handles close.
struct HeldDirectory {
  HeldDirectory(win32::Directory held, std::wstring held_as, std::vector<win32::Handle> folders);
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  win32::Directory directory;
  std::wstring path;
  std::vector<win32::Handle> above;
};

}  // namespace host
