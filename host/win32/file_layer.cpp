#include "host/win32/file_layer.h"

#include <winternl.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "host/paths.h"
#include "host/win32/wide_paths.h"

namespace host::win32 {
namespace {

// ---- NtCreateFile relative to a directory handle -----------------------------

using NtCreateFileProc = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);

constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ntdll is in every process, loaded before the program's own code runs, so
// looking the function up adds no import and loads nothing.
NtCreateFileProc NtCreateFileFunction() {
  static const NtCreateFileProc kFunction = [] {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtCreateFile") : nullptr;
    return reinterpret_cast<NtCreateFileProc>(reinterpret_cast<void (*)()>(found));
  }();
  return kFunction;
}

struct Opened {
  NTSTATUS status = kStatusNotFound;
  Handle handle;  // owned whenever the status is a success, whichever
};

// NtCreateFile of `name` in the directory `root`, as the Win32 file
// functions would: names without regard to case, synchronous I/O, and never
// following a reparse point of Windows' own (Wine follows a Unix link all
// the same; the checks catch it). A file, or with `directory` a directory.
Opened CreateRelative(HandleView root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, bool directory) {
  Opened opened;
  const NtCreateFileProc create = NtCreateFileFunction();
  if (create == nullptr || name.size() > 32767) return opened;
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, root.Get(), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  opened.status = create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                         FILE_ATTRIBUTE_NORMAL, share, disposition,
                         (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
                             FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                         nullptr, 0);
  if (NT_SUCCESS(opened.status)) opened.handle.Reset(handle);
  return opened;
}

// A name that a relative open takes as one entry of its directory and
// nothing else (host/paths.h IsBareName: no separator that would climb
// elsewhere, no ':' that would open an alternate data stream, neither "."
// nor ".."), widened as the ANSI file functions widen it. Every name opened
// or looked for relative to a directory is one.
class BareName {
 public:
  // Nothing when `name` does not widen or is no bare name.
  static std::optional<BareName> Of(const std::string& name) {
    auto wide = Widen(name);
    if (!wide || !paths::IsBareName(*wide)) return std::nullopt;
    return BareName(std::move(*wide));
  }
  const std::wstring& Text() const { return text_; }

 private:
  explicit BareName(std::wstring text) : text_(std::move(text)) {}
  std::wstring text_;
};

// The bare name `name` in the directory `root`.
Opened OpenRelative(HandleView root, const BareName& name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, bool directory = false) {
  return CreateRelative(root, name.Text(), access, share, disposition, directory);
}

// The directory `directory` itself, opened anew through its handle (an empty
// name relative to it), for listing its entries: Wine keeps a handle's
// listing from its first query on, restart or not, so a long-held handle
// would never show an entry made since.
Opened ReopenForListing(HandleView directory) {
  return CreateRelative(directory, std::wstring(), FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, true);
}

// ---- What a handle shows -------------------------------------------------------

std::optional<std::wstring> FinalPath(HandleView handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);  // the length needed, the zero counted
  }
  return std::nullopt;
}

std::optional<BY_HANDLE_FILE_INFORMATION> Information(HandleView handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) return std::nullopt;
  return info;
}

bool IsPlainDirectory(HandleView handle) {
  const auto info = Information(handle);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool IsPlainFileOfOneLink(HandleView handle) {
  const auto info = Information(handle);
  return info &&
         (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
             0 &&
         info->nNumberOfLinks == 1;
}

// Whether `final_path` is the directory's final path, a backslash and
// `name`, whole.
bool IsFinalPathIn(const std::wstring& final_path, const std::wstring& directory_final,
                   const BareName& name) {
  return SamePathNoCase(final_path, paths::WithTrailingBackslash(directory_final) + name.Text());
}

// How many entries of `directory` are named `name` without regard to case,
// by their long names or their short 8.3 names, counted up to two; -1 when
// they cannot be listed.
int EntriesNamed(HandleView directory, const BareName& name) {
  const Opened listing = ReopenForListing(directory);
  if (!NT_SUCCESS(listing.status)) return -1;
  // 8-byte aligned, as the entries' 64-bit fields want.
  std::vector<std::uint64_t> buffer(8192);
  const auto size = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  int found = 0;
  for (FILE_INFO_BY_HANDLE_CLASS ask = FileIdBothDirectoryRestartInfo;;
       ask = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(listing.handle.Get(), ask, buffer.data(), size)) {
      return GetLastError() == ERROR_NO_MORE_FILES ? found : -1;
    }
    const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring long_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const std::wstring short_name(
          entry->ShortName, static_cast<std::size_t>(entry->ShortNameLength) / sizeof(wchar_t));
      if (SameNameNoCase(long_name, name.Text()) ||
          (!short_name.empty() && SameNameNoCase(short_name, name.Text()))) {
        if (++found > 1) return found;
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// ---- The directories files lie in ------------------------------------------------

// The root `directory` (host/paths.h IsRoot) opened by path, with the
// sharing given: "C:" as the drive's root "C:\\", not its current directory.
Handle OpenRoot(const std::string& directory, DWORD share) {
  return Handle(CreateFileA(paths::AsDirectory(directory).c_str(), kDirectoryAccess | SYNCHRONIZE,
                            share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The directory `path` opened and checked as HoldDirectory says, with the
// sharing given.
Directory OpenCheckedDirectory(const std::string& path, DWORD share) {
  const std::string directory = paths::WithoutTrailingSeparators(path);
  // A drive's root, or the current directory: nothing above it to check it
  // against, and no link can be put in its place.
  if (paths::IsRoot(directory)) {
    Handle root = OpenRoot(directory, share);
    if (root.Empty() || !IsPlainDirectory(root)) return {};
    auto final_path = FinalPath(root);
    if (!final_path) return {};
    return {std::move(root), std::move(*final_path)};
  }
  const paths::SplitPath parts = paths::Split(directory);
  const auto name = BareName::Of(parts.name);
  if (!name) return {};
  // The folders above may be links of the user's own; only the directory
  // itself is found through its parent and checked.
  const Handle parent(CreateFileA(parts.directory.c_str(), kDirectoryAccess | SYNCHRONIZE,
                                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (parent.Empty()) return {};
  const auto parent_final = FinalPath(parent);
  if (!parent_final) return {};
  Opened opened = OpenRelative(parent, *name, kDirectoryAccess, share, FILE_OPEN, true);
  if (!NT_SUCCESS(opened.status)) return {};
  // A reparse point of Windows' own shows on the handle; a Unix link to a
  // directory, which Wine follows, only in the final path.
  auto final_path = FinalPath(opened.handle);
  if (!IsPlainDirectory(opened.handle) || !final_path ||
      !IsFinalPathIn(*final_path, *parent_final, *name) || EntriesNamed(parent, *name) != 1) {
    return {};
  }
  return {std::move(opened.handle), std::move(*final_path)};
}

// The folders above the directory `path`, from below its root down to the
// one it lies in, held as HoldDirectory says: each found relative to the
// one above it (the root by path) and opened as the held directory is,
// shared for reading and writing but not for deletion. The list access is
// what makes that sharing count: a handle of attributes alone is left out
// of the sharing check (by Wine as by Windows) and would stop no rename. A
// folder that another process has open with delete access cannot be held
// so; it is opened shared for everything instead, only to find the next
// one through it. The walk ends at a name that is no bare name (a "." or
// ".." in the path) or a folder that does not open as a directory; what
// lies below is not held. Answers every handle opened, in that order.
std::vector<Handle> HoldFoldersAbove(const std::string& path) {
  std::vector<std::string> names;  // the folders' names, from the top down
  std::string folder = paths::Split(paths::WithoutTrailingSeparators(path)).directory;
  while (!paths::IsRoot(folder)) {
    const paths::SplitPath parts = paths::Split(folder);
    if (!parts.name.empty()) names.insert(names.begin(), parts.name);
    folder = parts.directory;
  }
  std::vector<Handle> held;
  Handle root = OpenRoot(folder, kShareAll);
  if (root.Empty()) return held;
  HandleView above = root;
  for (const std::string& name : names) {
    const auto bare = BareName::Of(name);
    if (!bare) break;
    Opened opened = OpenRelative(above, *bare, kDirectoryAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_OPEN, true);
    if (opened.status == kStatusSharingViolation) {
      opened = OpenRelative(above, *bare, kDirectoryAccess, kShareAll, FILE_OPEN, true);
    }
    if (!NT_SUCCESS(opened.status)) break;
    held.push_back(std::move(opened.handle));
    above = held.back();
  }
  return held;
}

// The directory held now, if any: a view of what its DirectoryHold owns,
// set by HoldDirectory and cleared when the hold goes (~HeldDirectory). One
// thread; one at a time.
const HeldDirectory* g_held_now = nullptr;

// Where a file of the services lies: its directory, to open it relative
// to (the held one, or one opened and checked for this call, kept here),
// and its bare name. Not found when the name is no bare name, or when the
// directory is not the held one while one is held, or cannot be opened so.
class Place {
 public:
  explicit Place(const std::string& path) {
    const paths::SplitPath parts = paths::Split(path);
    name_ = BareName::Of(parts.name);
    if (!name_) return;
    if (g_held_now != nullptr) {
      const auto wide = Widen(parts.directory);
      if (wide && SamePathNoCase(*wide, g_held_now->path)) directory_ = &g_held_now->directory;
      return;
    }
    opened_here_ = OpenCheckedDirectory(parts.directory, kShareAll);
    if (!opened_here_.handle.Empty()) directory_ = &opened_here_;
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  bool Found() const { return directory_ != nullptr; }
  // Only when found.
  const Directory& Dir() const { return *directory_; }
  const BareName& Name() const { return *name_; }

 private:
  Directory opened_here_;
  const Directory* directory_ = nullptr;
  std::optional<BareName> name_;
};

// The checks on a file's own handle, and on its directory's entries (see
// the header). Memory running out counts as a failed check.
bool LiesInPlace(HandleView file, const Place& place) noexcept {
  try {
    if (!IsPlainFileOfOneLink(file)) return false;
    const auto final_path = FinalPath(file);
    return final_path && IsFinalPathIn(*final_path, place.Dir().final_path, place.Name()) &&
           EntriesNamed(place.Dir().handle, place.Name()) == 1;
  } catch (...) {
    return false;
  }
}

// Cuts an existing file to nothing, as CREATE_ALWAYS would. An empty one is
// left alone: on a full disk Wine refuses even to cut an empty file to
// nothing, and the write that follows is what must report the full disk.
bool CutToNothing(HandleView file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return false;
  if (size.QuadPart == 0) return true;
  return SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(file.Get()) != FALSE;
}

// The file goes when its last handle is closed; the handle needs delete
// access. The outcome is not told.
void MarkForDeletion(HandleView file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition);
}

struct Request {
  ACCESS_MASK access;
  ULONG share;
};

Request RequestFor(FileUse use) {
  switch (use) {
    case FileUse::kCreate:
      return {GENERIC_READ | GENERIC_WRITE, 0};
    case FileUse::kRead:
      return {GENERIC_READ, 0};
    case FileUse::kHold:
      return {GENERIC_READ, FILE_SHARE_READ};
  }
  return {GENERIC_READ, 0};
}

}  // namespace

OpenedFile OpenFile(const std::string& path, FileUse use) noexcept {
  OpenedFile result;
  try {
    const Place place(path);
    if (!place.Found()) return result;
    const HandleView root = place.Dir().handle;
    const BareName& name = place.Name();
    const Request request = RequestFor(use);
    Opened opened;
    if (use == FileUse::kCreate) {
      // A new file first: FILE_CREATE fails where any name exists, a link
      // included (a dangling one too), and is the one call of a fresh run.
      // Delete access, so that a file made here and refused can go again.
      opened = OpenRelative(root, name, request.access | DELETE, request.share, FILE_CREATE);
      result.made = NT_SUCCESS(opened.status);
      if (opened.status == kStatusNameCollision) {
        opened = OpenRelative(root, name, request.access, request.share, FILE_OPEN);
      }
    } else {
      opened = OpenRelative(root, name, request.access, request.share, FILE_OPEN);
    }
    if (!NT_SUCCESS(opened.status)) {
      result.in_use = opened.status == kStatusSharingViolation;
      return result;
    }
    if (!LiesInPlace(opened.handle, place) ||
        (use == FileUse::kCreate && !result.made && !CutToNothing(opened.handle))) {
      if (result.made) RemoveMadeFile(std::move(opened.handle));
      result.made = false;
      return result;
    }
    result.handle = std::move(opened.handle);
    return result;
  } catch (...) {
    // Memory for a path ran out before anything was made: every handle
    // opened so far is closed by its owner on the way out.
    result.made = false;
    return result;
  }
}

void RemoveMadeFile(Handle file) noexcept { MarkForDeletion(file); }

void DeleteInPlace(const std::string& path) noexcept {
  try {
    const Place place(path);
    if (!place.Found()) return;
    // As DeleteFileA opens it: delete access, everything shared.
    Opened opened = OpenRelative(place.Dir().handle, place.Name(), DELETE | FILE_READ_ATTRIBUTES,
                                 kShareAll, FILE_OPEN);
    // Through a link the system would delete what it leads to.
    if (NT_SUCCESS(opened.status) && LiesInPlace(opened.handle, place)) {
      MarkForDeletion(opened.handle);
    }
  } catch (...) {
    // Nothing to tell: the outcome of a delete is ignored.
  }
}

std::unique_ptr<HeldDirectory> HoldDirectory(const std::string& path) noexcept {
  try {
    if (g_held_now != nullptr) return nullptr;
    const auto wide = Widen(path);
    if (!wide) return nullptr;
    // The folders above it first, so that the path it is found by stays
    // what it was while it is opened and checked.
    std::vector<Handle> above = HoldFoldersAbove(path);
    // Not shared for deletion: that is what keeps it in place.
    Directory directory = OpenCheckedDirectory(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (directory.handle.Empty()) return nullptr;
    auto held = std::make_unique<HeldDirectory>(std::move(directory), *wide, std::move(above));
    g_held_now = held.get();
    return held;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace host::win32

namespace host {

// The one-name check of host.h, for a file that is open already: its
// entries counted as every open counts them (EntriesNamed), in the directory
// an open would find it in.
bool IsOnlyEntryOfItsName(const std::string& path) {
  try {
    const win32::Place place(path);
    return place.Found() && win32::EntriesNamed(place.Dir().handle, place.Name()) == 1;
  } catch (...) {
    return false;
  }
}

HeldDirectory::HeldDirectory(win32::Directory held, std::wstring held_as,
                             std::vector<win32::Handle> folders)
    : directory(std::move(held)), path(std::move(held_as)), above(std::move(folders)) {}

HeldDirectory::~HeldDirectory() {
  if (win32::g_held_now == this) win32::g_held_now = nullptr;
}

}  // namespace host
