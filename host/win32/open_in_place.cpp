#include "host/win32/open_in_place.h"

#include <winternl.h>

#include <string>
#include <vector>

#include "host/win32/directory_hold.h"

namespace {

// ---- NtCreateFile relative to a directory handle ------------------------------

using NtCreateFileProc = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);

constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

// ntdll is in every process, loaded before the program's own code runs, so
// looking the function up adds no import and loads nothing.
NtCreateFileProc NtCreateFileFunction() {
  static const NtCreateFileProc function = [] {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtCreateFile") : nullptr;
    return reinterpret_cast<NtCreateFileProc>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

// Opens `name` (a bare name, no separator) in the directory `root`, as the
// Win32 file functions would: names without regard to case, synchronous I/O.
// Never follows a reparse point of Windows' own (Wine follows a Unix link
// all the same; the checks below catch it). A file, or with `directory` a
// directory.
NTSTATUS OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, HANDLE& opened, bool directory = false) {
  opened = INVALID_HANDLE_VALUE;
  const NtCreateFileProc create = NtCreateFileFunction();
  if (create == nullptr || name.size() > 32767) return kStatusNotFound;
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
             disposition,
             (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT |
                 FILE_SYNCHRONOUS_IO_NONALERT,
             nullptr, 0);
  if (status == kStatusSuccess) opened = handle;
  return status;
}

// ---- Small owners and helpers --------------------------------------------------

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path as its directory and the bare name in it. A drive's root keeps
// its backslash ("C:\"), a path without a directory lies in ".".
void Split(const std::string& path, std::string& directory, std::string& name) {
  const std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    directory = ".";
    name = path;
    return;
  }
  name = path.substr(cut + 1);
  directory = path.substr(0, cut);
  while (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
  if (directory.empty() || (directory.size() == 2 && directory[1] == ':')) directory += '\\';
}

// A name as CreateFileA would take it: converted from the ANSI code page.
bool Wide(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                             length) == length;
}

bool FinalPath(HANDLE handle, std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length + 1);  // the length needed, the zero counted
  }
  return false;
}

// Whether the final path of `opened` is that of `directory`, a backslash and
// `name`, without regard to case.
bool IsNamedIn(HANDLE opened, HANDLE directory, const std::wstring& name) {
  std::wstring actual, expected;
  if (!FinalPath(opened, actual) || !FinalPath(directory, expected)) return false;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += name;
  return CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// The checks on the file's own handle (see the header).
bool LiesInPlace(HANDLE file, HANDLE directory, const std::wstring& name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1) {
    return false;
  }
  return IsNamedIn(file, directory, name);
}

// Cuts an existing file to nothing, as CREATE_ALWAYS would. An empty one is
// left alone: on a full disk Wine refuses even to cut an empty file to
// nothing, and the write that follows is what must report the full disk.
bool CutToNothing(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return false;
  if (size.QuadPart == 0) return true;
  return SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(file) != FALSE;
}

// The directory of `path` as a handle to open relative to: the held one, or
// one opened now as a directory would be held (a junction or a linked
// directory is refused, as the launcher writes through none).
HANDLE DirectoryFor(const std::string& directory, OwnedHandle& opened_here) {
  const HANDLE held = host::win32::HeldDirectory(directory);
  if (held != nullptr) return held;
  opened_here.Reset(host::win32::OpenDirectoryInPlace(
      directory, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  return opened_here.Get() == INVALID_HANDLE_VALUE ? nullptr : opened_here.Get();
}

constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool IsRoot(const std::string& directory) {
  return directory == "." || directory == "\\" || directory == "/" ||
         (directory.size() == 3 && directory[1] == ':' && IsSeparator(directory[2]));
}

struct Request {
  ACCESS_MASK access;
  ULONG share;
};

Request RequestFor(host::win32::FileUse use) {
  switch (use) {
    case host::win32::FileUse::kCreate:
      return {GENERIC_READ | GENERIC_WRITE, 0};
    case host::win32::FileUse::kRead:
      return {GENERIC_READ, 0};
    case host::win32::FileUse::kHold:
      return {GENERIC_READ, FILE_SHARE_READ};
  }
  return {GENERIC_READ, 0};
}

}  // namespace

namespace host::win32 {

bool IsPlainDirectory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

HANDLE OpenDirectoryInPlace(const std::string& path, DWORD share) noexcept {
  try {
    std::string directory = path;
    while (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
    if (directory.size() == 2 && directory[1] == ':') directory += '\\';
    // A drive's root, or the current directory: nothing above it to check
    // it against, and no link can be put in its place.
    if (IsRoot(directory)) {
      const HANDLE root = CreateFileA(directory.c_str(), kDirectoryAccess | SYNCHRONIZE, share,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (root != INVALID_HANDLE_VALUE && !IsPlainDirectory(root)) {
        CloseHandle(root);
        return INVALID_HANDLE_VALUE;
      }
      return root;
    }
    std::string parent_path, name;
    Split(directory, parent_path, name);
    std::wstring wide_name;
    if (name.empty() || !Wide(name, wide_name)) return INVALID_HANDLE_VALUE;
    // The folders above may be links of the user's own; only the directory
    // itself is found through its parent and checked.
    const OwnedHandle parent(CreateFileA(parent_path.c_str(), kDirectoryAccess | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    if (parent.Get() == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (OpenRelative(parent.Get(), wide_name, kDirectoryAccess, share, FILE_OPEN, handle,
                     true) != kStatusSuccess) {
      return INVALID_HANDLE_VALUE;
    }
    OwnedHandle opened(handle);
    // A reparse point of Windows' own shows on the handle; a Unix link to a
    // directory, which Wine follows, only in the final path.
    if (!IsPlainDirectory(opened.Get()) || !IsNamedIn(opened.Get(), parent.Get(), wide_name)) {
      return INVALID_HANDLE_VALUE;
    }
    return opened.Release();
  } catch (...) {
    return INVALID_HANDLE_VALUE;
  }
}

HANDLE OpenInPlace(const std::string& path, FileUse use, bool* in_use) noexcept {
  if (in_use != nullptr) *in_use = false;
  try {
    std::string directory_path, name;
    Split(path, directory_path, name);
    std::wstring wide_name;
    if (name.empty() || !Wide(name, wide_name)) return INVALID_HANDLE_VALUE;
    OwnedHandle opened_here;
    const HANDLE directory = DirectoryFor(directory_path, opened_here);
    if (directory == nullptr) return INVALID_HANDLE_VALUE;

    const Request request = RequestFor(use);
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS status;
    bool made = false;
    if (use == FileUse::kCreate) {
      // A new file first: FILE_CREATE fails where any name exists, a link
      // included (a dangling one too), and is the one call of a fresh run.
      status = OpenRelative(directory, wide_name, request.access, request.share, FILE_CREATE, handle);
      made = status == kStatusSuccess;
      if (status == kStatusNameCollision) {
        status = OpenRelative(directory, wide_name, request.access, request.share, FILE_OPEN, handle);
      }
    } else {
      status = OpenRelative(directory, wide_name, request.access, request.share, FILE_OPEN, handle);
    }
    if (status != kStatusSuccess) {
      if (in_use != nullptr) *in_use = status == kStatusSharingViolation;
      return INVALID_HANDLE_VALUE;
    }
    OwnedHandle file(handle);
    if (!LiesInPlace(file.Get(), directory, wide_name)) return INVALID_HANDLE_VALUE;
    if (use == FileUse::kCreate && !made && !CutToNothing(file.Get())) return INVALID_HANDLE_VALUE;
    return file.Release();
  } catch (...) {
    // Memory for a path ran out: every handle opened so far is closed by its
    // owner on the way out, and the file counts as one that cannot be opened.
    return INVALID_HANDLE_VALUE;
  }
}

void DeleteInPlace(const std::string& path) noexcept {
  try {
    std::string directory_path, name;
    Split(path, directory_path, name);
    std::wstring wide_name;
    if (name.empty() || !Wide(name, wide_name)) return;
    OwnedHandle opened_here;
    const HANDLE directory = DirectoryFor(directory_path, opened_here);
    if (directory == nullptr) return;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // As DeleteFileA opens it: delete access, everything shared.
    if (OpenRelative(directory, wide_name, DELETE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     handle) != kStatusSuccess) {
      return;
    }
    const OwnedHandle file(handle);
    // Through a link the system would delete what it leads to.
    if (!LiesInPlace(file.Get(), directory, wide_name)) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                               sizeof disposition);
  } catch (...) {
    // Nothing to tell: the outcome of a delete is ignored.
  }
}

}  // namespace host::win32
