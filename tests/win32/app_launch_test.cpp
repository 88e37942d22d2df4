// The launch through the shell against the real API. (The application
// object's window needs a display: prepared_test.cpp.)
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <sstream>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/win32/test_support.h"

namespace {

using win32_test::ScratchFolder;

TEST(LaunchTest, StartsTheProgramInTheGivenDirectory) {
  const ScratchFolder folder;
  const std::string marker = win32_test::LaunchMarkerPath();
  const std::intptr_t answer =
      host::Launch("open", marker.c_str(), "", folder.Path().c_str(), SW_SHOW);
  EXPECT_GT(answer, 32);
  // The child ends on its own; wait for what it writes.
  const win32_test::Launched launched = win32_test::WaitForLaunchMarker(folder.Path());
  EXPECT_EQ(launched.directory, folder.Path());
  // The program itself, quoted, as the machine's class for programs names it.
  EXPECT_EQ(launched.command_line.rfind("\"" + marker + "\"", 0), 0u) << launched.command_line;
}

TEST(LaunchTest, MissingProgramAnswersAnErrorAndNothingElse) {
  const ScratchFolder folder;
  const std::string missing = folder.File("Setup.exe");
  const std::intptr_t answer =
      host::Launch("open", missing.c_str(), "", folder.Path().c_str(), SW_SHOW);
  EXPECT_GE(answer, 0);
  EXPECT_LE(answer, 32);
}

// Counts the calls of ShellExecuteExA that this program makes through its
// import table (where the host's launch, linked into it, finds the shell)
// while the object lives, and passes each on.
class ShellCalls {
 public:
  ShellCalls() : slot_(ImportSlot()) {
    if (slot_ != nullptr) {
      original_ = reinterpret_cast<ShellExecuteExProc>(*slot_);
      Patch(reinterpret_cast<void*>(&Counted));
    }
  }
  ~ShellCalls() {
    if (slot_ != nullptr) Patch(reinterpret_cast<void*>(original_));
  }
  ShellCalls(const ShellCalls&) = delete;
  ShellCalls& operator=(const ShellCalls&) = delete;

  bool Hooked() const { return slot_ != nullptr; }
  int Count() const { return count_; }

 private:
  using ShellExecuteExProc = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);

  static BOOL WINAPI Counted(SHELLEXECUTEINFOA* info) {
    ++count_;
    return original_(info);
  }

  // The import table's entry that holds ShellExecuteExA's address.
  static void** ImportSlot() {
    const HMODULE shell = GetModuleHandleA("shell32.dll");
    const FARPROC target = shell != nullptr ? GetProcAddress(shell, "ShellExecuteExA") : nullptr;
    if (target == nullptr) return nullptr;
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
      for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
           entry->u1.Function != 0; ++entry) {
        if (entry->u1.Function == reinterpret_cast<ULONG_PTR>(target)) {
          return reinterpret_cast<void**>(&entry->u1.Function);
        }
      }
    }
    return nullptr;
  }

  void Patch(void* to) {
    DWORD was = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
    *slot_ = to;
    VirtualProtect(slot_, sizeof *slot_, was, &was);
  }

  void** slot_;
  static inline ShellExecuteExProc original_ = nullptr;
  static inline int count_ = 0;
};

// HKEY_LOCAL_MACHINE seen by this process as an empty key of its own while
// the object lives (RegOverridePredefKey): a machine without the class for
// programs, and nothing outside the test changed.
class EmptyMachineKey {
 public:
  EmptyMachineKey() {
    std::ostringstream name;
    name << "Software\\host-test-" << GetCurrentProcessId() << "-empty-machine";
    name_ = name.str();
    if (RegCreateKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS) {
      overridden_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_) == ERROR_SUCCESS;
    }
  }
  ~EmptyMachineKey() {
    if (overridden_) RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteKeyA(HKEY_CURRENT_USER, name_.c_str());
  }
  EmptyMachineKey(const EmptyMachineKey&) = delete;
  EmptyMachineKey& operator=(const EmptyMachineKey&) = delete;

  bool InPlace() const { return overridden_; }

 private:
  std::string name_;
  HKEY key_ = nullptr;
  bool overridden_ = false;
};

// Without the machine's own class for programs there is nothing to launch
// by: the answer is "no association", and the shell is not asked at all
// (given no class key, it would go by the user's registrations).
TEST(LaunchTest, WithoutTheMachinesClassTheShellIsNotCalled) {
  const ScratchFolder folder;
  const std::string marker = win32_test::LaunchMarkerPath();
  const ShellCalls calls;
  ASSERT_TRUE(calls.Hooked()) << "ShellExecuteExA is not in the import table";
  {
    const EmptyMachineKey no_machine_class;
    ASSERT_TRUE(no_machine_class.InPlace());
    HKEY program_class = nullptr;
    ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\exefile", 0, KEY_READ,
                            &program_class),
              ERROR_SUCCESS);
    EXPECT_EQ(host::Launch("open", marker.c_str(), "", folder.Path().c_str(), SW_SHOW),
              SE_ERR_NOASSOC);
    EXPECT_EQ(calls.Count(), 0);
  }
  // With it, the same launch goes to the shell, once (the count is real).
  EXPECT_GT(host::Launch("open", marker.c_str(), "", folder.Path().c_str(), SW_SHOW), 32);
  EXPECT_EQ(calls.Count(), 1);
  EXPECT_EQ(win32_test::WaitForLaunchMarker(folder.Path()).directory, folder.Path());
}

}  // namespace
