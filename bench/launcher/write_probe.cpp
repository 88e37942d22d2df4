// The launcher's payload writing on its own, for the benchmark: the payload
// resources of this program's own image, every row of the payload table in
// its order (launcher/payload_manifest.h, as the launcher writes them), each
// written in place with one WriteFile into FOLDER\<resource name>, after one
// of the ways of making the image's pages present first. Prints the
// milliseconds of the whole walk and of the step before the writes, so that
// the ways can be set against each other without Wine's start-up and the
// shell launch around them.
// It also times the start of a second process (this program, which ends at
// once) before and after the walk: Wine starts one by forking, and the
// fork copies the page table entries that the walk has made present.
//   write_probe.exe FOLDER none|prefetch|lock|touch
//     none      the write as the launcher makes it
//     prefetch  PrefetchVirtualMemory over the resource first
//     lock      VirtualLock (and VirtualUnlock after the write)
//     touch     one read per 64 KB of the resource first
#include <windows.h>

#include <cstdio>
#include <string>

#include "launcher/payload_manifest.h"

namespace {

struct MemoryRange {
  void* address;
  SIZE_T bytes;
};
using PrefetchProc = BOOL(WINAPI*)(HANDLE, ULONG_PTR, MemoryRange*, ULONG);

// Starts this program without arguments (it ends at once) and waits for
// its end: the milliseconds from the call until then.
double SpawnMilliseconds(LARGE_INTEGER frequency) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  LARGE_INTEGER from, to;
  QueryPerformanceCounter(&from);
  if (!CreateProcessA(self, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&to);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  const std::string way = argv[2];
  const auto prefetch = reinterpret_cast<PrefetchProc>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "PrefetchVirtualMemory")));
  if (way == "prefetch" && prefetch == nullptr) return 3;

  LARGE_INTEGER frequency, start, end, step_start, step_end;
  QueryPerformanceFrequency(&frequency);
  const double spawn_before_ms = SpawnMilliseconds(frequency);
  double step_ms = 0;
  unsigned long long total = 0;
  volatile unsigned char sink = 0;
  QueryPerformanceCounter(&start);
  for (const PayloadEntry& row : PayloadManifest) {
    const std::string name = row.ResourceName;
    const HRSRC info = FindResourceA(nullptr, name.c_str(), row.ResourceType);
    if (info == nullptr) return 4;
    const DWORD size = SizeofResource(nullptr, info);
    const void* data = LockResource(LoadResource(nullptr, info));
    const HANDLE file = CreateFileA((folder + "\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    QueryPerformanceCounter(&step_start);
    if (way == "prefetch") {
      MemoryRange range{const_cast<void*>(data), size};
      prefetch(GetCurrentProcess(), 1, &range, 0);
    } else if (way == "lock") {
      VirtualLock(const_cast<void*>(data), size);
    } else if (way == "touch") {
      const auto* bytes = static_cast<const unsigned char*>(data);
      for (DWORD at = 0; at < size; at += 65536)
        sink = static_cast<unsigned char>(sink + bytes[at]);
    }
    QueryPerformanceCounter(&step_end);
    step_ms += Milliseconds(step_start, step_end, frequency);
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written != size) return 6;
    if (way == "lock") VirtualUnlock(const_cast<void*>(data), size);
    CloseHandle(file);
    total += size;
  }
  QueryPerformanceCounter(&end);
  const double spawn_after_ms = SpawnMilliseconds(frequency);
  std::printf(
      "%s %llu bytes: walk %.2f ms, of it the step before the writes %.2f ms;"
      " a second process before the walk %.2f ms, after it %.2f ms\n",
      way.c_str(), total, Milliseconds(start, end, frequency), step_ms, spawn_before_ms,
      spawn_after_ms);
  return 0;
}
