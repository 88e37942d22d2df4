// The recording fake host: every service of host/host.h over the in-memory
// world of fake_host.h. See the header for what is modelled.
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "host/host.h"
#include "host/paths.h"

namespace fake {
namespace {

// Compares as Windows does, for the names of this world: ASCII case
// ignored, '/' the same as '\\'.
char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '/') return '\\';
  return c;
}

// The path rules of every host (host/paths.h).
std::string StripTrailing(const std::string& path) {
  return host::paths::WithoutTrailingSeparators(path);
}
bool IsRoot(const std::string& stripped) { return host::paths::IsRoot(stripped); }
std::string Parent(const std::string& stripped) { return host::paths::Split(stripped).directory; }

// Built on first use and never replaced as an object: Reset assigns to it, so a Host reference
// taken before a Reset still refers to the current world.
Host& World() {
  static Host world;
  return world;
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
  auto folded = [](const std::string& path) {
    std::string form = host::paths::ComparisonForm(path);
    for (char& c : form) c = Fold(c);
    return form;
  };
  return folded(a) == folded(b);
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
  });
}

Host& State() { return World(); }

void Reset() {
  Host& world = World();
  // The blocks must be freed before the assignment below, because live_blocks holds the fake's
  // only record of them.
  for (const auto& block : world.live_blocks) std::free(const_cast<void*>(block.first));
  world = Host{};
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Takes ints so that a test can write values such as 0xFF without casts; each is reduced to its
// low eight bits, so 256 becomes 0 and -1 becomes 255.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// ---- Setting up and looking ------------------------------------------------

void Host::AddFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Parents are added first, because a later create or delete works on the same tree and
  // ParentExists looks in the directory set. Nothing set up here is logged or checked against open
  // handles.
  AddDirectory(Parent(StripTrailing(path)));
  files[path] = bytes;
}

void Host::AddFile(const std::string& path, const std::string& bytes) {
  AddFile(path, Bytes(bytes));
}

void Host::AddDirectory(const std::string& path) {
  // Walks from the deepest directory up and stops before the root: "C:\T\x" adds "C:\T\x" and
  // "C:\T" but not "C:". Roots are therefore not in the set, and DirectoryExists has to ask IsRoot
  // as well.
  for (std::string dir = StripTrailing(path); !IsRoot(dir); dir = Parent(dir)) {
    directories.insert(dir);
  }
}

void Host::AddResource(const std::string& type, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
  resources.push_back(Resource{type, name, bytes});
}

// Keys are stripped here and in FindRules, so "C:\T\x" and "C:\T\x\" share one set of rules. The
// reference stays valid while rules for other paths are added, as std::map does not move its
// elements.
PathRules& Host::Rules(const std::string& path) { return rules[StripTrailing(path)]; }

// Looks up without creating an entry, so a path nobody configured stays without one; callers must
// treat null as "no rules".
const PathRules* Host::FindRules(const std::string& path) const {
  const auto found = rules.find(StripTrailing(path));
  return found == rules.end() ? nullptr : &found->second;
}

bool Host::FileExists(const std::string& path) const { return files.count(path) != 0; }

bool Host::DirectoryExists(const std::string& path) const {
  const std::string dir = StripTrailing(path);
  return IsRoot(dir) || directories.count(dir) != 0;
}

bool Host::ParentExists(const std::string& path) const {
  return DirectoryExists(Parent(StripTrailing(path)));
}

bool Host::InReach(const std::string& path) const {
  const host::paths::SplitPath parts = host::paths::Split(path);
  if (!host::paths::IsBareName(parts.name)) return false;
  if (held_directories.empty()) return true;
  return std::any_of(held_directories.begin(), held_directories.end(),
                     [&parts](const auto& held) { return SamePath(parts.directory, held.second); });
}

// Handles are keyed by number, so the path is searched for among all of them. How a handle shares
// does not matter here.
bool Host::IsOpen(const std::string& path) const {
  NoCaseLess less;
  for (const auto& entry : handles) {
    if (!less(entry.second.path, path) && !less(path, entry.second.path)) return true;
  }
  return false;
}

// Every handle is open for reading; the writable ones for writing too.
bool Host::SharingAllows(const std::string& path, bool write, bool share_read,
                         bool share_write) const {
  // The check runs both ways against every handle on the same file. Two read-only holds pass,
  // since each shares reading and neither writes; a FileOpen beside a hold fails on the second
  // test, because it does not share the reading the hold has.
  NoCaseLess less;
  for (const auto& entry : handles) {
    const OpenFile& open = entry.second;
    if (less(open.path, path) || less(path, open.path)) continue;
    if (!open.share_read || (write && !open.share_write)) return false;  // what we ask
    if (!share_read || (open.writable && !share_write)) return false;    // what it has
  }
  return true;
}

bool Host::InUseElsewhere(const std::string& path) const {
  const PathRules* rule = FindRules(path);
  if (rule != nullptr && rule->locked) return true;
  const auto until = in_use_until.find(path);
  // The end time is exclusive and the entry is not removed, it just runs out. A file taken at 100
  // ms for 500 ms is in use at 599 and free at 600; a duration of 0 never blocks.
  return until != in_use_until.end() && now_ms < until->second;
}

// Only the file's existence and the sharing of open handles count; the path's rules are not
// consulted. The handle comes from the common counter, so it shifts the numbers of later handles
// in the log, which NamedCalls hides.
std::int32_t Host::OpenElsewhere(const std::string& path, bool write, bool share_read,
                                 bool share_write) {
  if (files.count(path) == 0 || !SharingAllows(path, write, share_read, share_write)) return -1;
  return NewHandle(OpenFile{path, 0, write, share_read, share_write});
}

// Goes round CloseHandleOf, so neither rewritten_after_close nor in_use_after_close_ms is set off,
// and an unknown handle is not counted.
void Host::CloseElsewhere(std::int32_t handle) { handles.erase(handle); }

std::optional<std::vector<std::uint8_t>> Host::FileBytes(const std::string& path) const {
  const auto found = files.find(path);
  if (found == files.end()) return std::nullopt;
  return found->second;
}

std::string Host::FileText(const std::string& path) const {
  const auto bytes = FileBytes(path);
  if (!bytes) return "<missing>";
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> Host::Calls(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : log) {
    // A plain text prefix: "FileStream" also finds FileStreamWrite and FileStreamClose lines,
    // while "FileStream " with the space finds only the opening calls.
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

std::size_t Host::CountCalls(const std::string& prefix) const { return Calls(prefix).size(); }

std::vector<std::string> Host::NamedCalls(const std::string& prefix) const {
  static const char* const kCallsOnAHandle[] = {
      "FileRead",        "FileWrite",       "FileSeek",         "FileFlush",    "FileClose",
      "FileStreamWrite", "FileStreamClose", "FileStreamRemove", "ReadOnlyRead", "ReadOnlyRelease"};
  std::vector<std::string> named;
  for (std::string line : Calls(prefix)) {
    const std::size_t verb_end = line.find(' ');
    const std::string verb = line.substr(0, verb_end);
    const bool on_a_handle = std::any_of(std::begin(kCallsOnAHandle), std::end(kCallsOnAHandle),
                                         [&verb](const char* call) { return verb == call; });
    if (on_a_handle && verb_end != std::string::npos) {
      const std::size_t number_end = line.find(' ', verb_end + 1);
      const std::string number = line.substr(verb_end + 1, number_end - verb_end - 1);
      // A number that is not one reads as 0, and the text compared below tells.
      const auto known = handle_paths.find(std::atoi(number.c_str()));  // NOLINT(cert-err34-c)
      if (known != handle_paths.end() && number == std::to_string(known->first)) {
        line.replace(verb_end + 1, number.size(), "<" + known->second + ">");
      }
    }
    named.push_back(line);
  }
  return named;
}

// Numbers are not used again before Reset, even after a close, so handle_paths can name the file
// of any logged handle without ambiguity.
std::int32_t Host::NewHandle(const OpenFile& file) {
  const std::int32_t handle = next_handle++;
  handles[handle] = file;
  handle_paths[handle] = file.path;
  return handle;
}

// ---- Shared file machinery ---------------------------------------------------

std::int32_t Host::CreateForWriting(const std::string& path) {
  const PathRules* rule = FindRules(path);
  if (rule != nullptr && (rule->cannot_create || rule->link || rule->case_twin)) return -1;
  if (!InReach(path) || directories.count(StripTrailing(path)) != 0) return -1;
  if (!ParentExists(path) || InUseElsewhere(path) || !SharingAllows(path, true, false, false)) {
    return -1;
  }
  files[path].clear();
  const std::int32_t handle = NewHandle(OpenFile{path, 0, true, false, false});
  if (rule != nullptr && rule->case_twin_after_create) {
    Log("CaseTwin " + path);
    Rules(path).case_twin = true;
  }
  return handle;
}

std::int32_t Host::ReadFrom(std::int32_t handle, void* buffer, std::int32_t count) {
  const auto open = handles.find(handle);
  if (open == handles.end()) {
    ++bad_handle_calls;
    return -1;
  }
  if (count < 0) return -1;
  OpenFile& file = open->second;
  const PathRules* rule = FindRules(file.path);
  // Judged by the count asked for, not by what the file still holds. With read_fails_at 100, a
  // read of 4 at position 96 passes (100 is not above 100) and a read of 5 fails, with the
  // position unchanged.
  if (rule != nullptr && rule->read_fails_at >= 0 && file.position + count > rule->read_fails_at) {
    return -1;
  }
  const std::vector<std::uint8_t>& bytes = files[file.path];
  // A seek may have moved the position past the end; the lower bound of 0 turns that into an
  // end-of-file answer of 0 instead of a negative count.
  const std::int64_t left =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes.size()) - file.position);
  const std::int64_t moved = std::min<std::int64_t>(count, left);
  // Skipped for zero bytes, since the data pointer of an empty vector may be null and memcpy must
  // not be given one.
  if (moved > 0) {
    std::memcpy(buffer, bytes.data() + file.position, static_cast<std::size_t>(moved));
  }
  file.position += moved;
  return static_cast<std::int32_t>(moved);
}

void Host::CloseHandleOf(std::int32_t handle) {
  const auto open = handles.find(handle);
  if (open == handles.end()) {
    ++bad_handle_calls;
    return;
  }
  // Copied before the erase, which destroys the entry the iterator refers to; the path is still
  // needed for the rules below.
  const OpenFile closed = open->second;
  handles.erase(open);
  const PathRules* rule = FindRules(closed.path);
  // Only a handle that could write sets off the other process. When both rules are set, the file
  // is rewritten first and then taken into use, and the log shows them in that order.
  if (!closed.writable || rule == nullptr) return;
  if (rule->rewritten_after_close) {
    Log("Rewritten " + closed.path);
    files[closed.path] = *rule->rewritten_after_close;
  }
  if (rule->in_use_after_close_ms >= 0) {
    Log("InUseElsewhere " + closed.path + " " + std::to_string(rule->in_use_after_close_ms));
    in_use_until[closed.path] = now_ms + rule->in_use_after_close_ms;
  }
}

std::int32_t Host::WriteTo(std::int32_t handle, const void* buffer, std::int32_t count) {
  const auto open = handles.find(handle);
  if (open == handles.end()) {
    ++bad_handle_calls;
    return -1;
  }
  OpenFile& file = open->second;
  if (!file.writable || count < 0) return -1;
  // Counted per path and not per handle, after the checks above, so writes refused for a bad
  // handle, a read-only handle or a negative count do not move write_fails_on along.
  const int nth = ++writes_per_path[file.path];
  const PathRules* rule = FindRules(file.path);
  std::int64_t store = count;
  if (rule != nullptr) {
    if (rule->write_fails_on != 0 && nth == rule->write_fails_on) return -1;
    if (rule->write_capacity >= 0) {
      // With a capacity of 100 and the position at 90, a write of 32 stores 10 and answers 10; the
      // next one finds no room and answers -1. A write of zero bytes on a full file still succeeds
      // with 0.
      const std::int64_t fits = std::max<std::int64_t>(0, rule->write_capacity - file.position);
      if (count > 0 && fits == 0) return -1;
      store = std::min<std::int64_t>(count, fits);
    }
  }
  std::vector<std::uint8_t>& bytes = files[file.path];
  const auto end = static_cast<std::size_t>(file.position + store);
  // The file only grows, so overwriting its middle keeps the rest. If a seek went past the end,
  // the resize fills the gap with zeros.
  if (bytes.size() < end) bytes.resize(end);
  if (store > 0) {
    std::memcpy(bytes.data() + file.position, buffer, static_cast<std::size_t>(store));
  }
  file.position += store;
  return static_cast<std::int32_t>(store);
}

}  // namespace fake

// ---- The services of host/host.h --------------------------------------------

namespace host {

using fake::World;

void AppInitialize() { World().Log("AppInitialize"); }

void AppSetTitle(const std::string& title) {
  World().Log("AppSetTitle " + title);
  World().title = title;
}

void AppRun() { World().Log("AppRun"); }

std::uint32_t TempPath(std::uint32_t length, char* buffer) {
  fake::Host& world = World();
  world.Log("TempPath " + std::to_string(length));
  if (world.temp_path_fails) return 0;
  const auto size = static_cast<std::uint32_t>(world.temp_path.size());
  // For "C:\T\" (5 characters) a length of 5 answers 6, the room needed with the terminating zero,
  // and leaves the buffer alone; a length of 6 copies all 6 bytes and answers 5. A caller must
  // therefore compare the answer with its length.
  if (size + 1 > length) return size + 1;
  std::memcpy(buffer, world.temp_path.c_str(), size + 1);
  return size;
}

bool ForceDirectories(const std::string& path) {
  fake::Host& world = World();
  world.Log("ForceDirectories " + path);
  // Logged before it raises, so a test still sees the call. A root such as "/" is not empty and
  // succeeds with nothing to make.
  if (path.empty()) throw Exception(host_messages::kCannotCreateDir);
  std::vector<std::string> chain;  // the path and its parents, deepest first
  for (std::string dir = fake::StripTrailing(path); !fake::IsRoot(dir); dir = fake::Parent(dir)) {
    chain.push_back(dir);
  }
  // Made from the top down, as each directory needs its parent. A failure part of the way leaves
  // the directories already made in place and in created_directories.
  for (auto dir = chain.rbegin(); dir != chain.rend(); ++dir) {
    // An existing directory is passed over before its rules are read, so cannot_create and locked
    // only stop directories that would have to be made.
    if (world.directories.count(*dir) != 0) continue;
    const fake::PathRules* rule = world.FindRules(*dir);
    if (world.files.count(*dir) != 0) return false;
    if (rule != nullptr && (rule->cannot_create || rule->locked)) return false;
    world.directories.insert(*dir);
    world.created_directories.push_back(*dir);
  }
  return true;
}

ResourceData::ResourceData(const std::string& type, const std::string& name) {
  fake::Host& world = World();
  world.Log("ResourceData " + type + " " + name);
  fake::NoCaseLess less;
  auto same = [&less](const std::string& a, const std::string& b) {
    return !less(a, b) && !less(b, a);
  };
  // The first match wins when a type and name were added twice. data_ points into the world's own
  // bytes without a copy, and handle_ to the list element, which the destructor reads again.
  for (fake::Host::Resource& resource : world.resources) {
    if (same(resource.type, type) && same(resource.name, name)) {
      data_ = resource.bytes.data();
      size_ = static_cast<std::uint32_t>(resource.bytes.size());
      handle_ = &resource;
      ++world.live_resources;
      return;
    }
  }
  // Thrown from the constructor, so no destructor runs and live_resources stays balanced.
  throw EResNotFound(FormatMessage1(host_messages::kResNotFound, name));
}

ResourceData::~ResourceData() {
  fake::Host& world = World();
  const auto* resource = static_cast<const fake::Host::Resource*>(handle_);
  world.Log("ResourceRelease " + resource->type + " " + resource->name);
  --world.live_resources;
}

FileStream::FileStream(const std::string& path) : path_(path) {
  fake::Host& world = World();
  world.Log("FileStream " + path);
  // Must be asked before CreateForWriting, which adds the file; afterwards it would always seem to
  // have existed. WriteAll uses the answer to decide whether it may remove the file.
  made_ = world.files.count(path) == 0;
  handle_ = world.CreateForWriting(path);
  if (handle_ < 0) throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path));
}

FileStream::~FileStream() {
  if (handle_ < 0) return;  // removed
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("FileStreamClose " + std::to_string(handle));
  world.CloseHandleOf(handle);
}

void FileStream::WriteAll(const void* data, std::uint32_t size) {
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("FileStreamWrite " + std::to_string(handle) + " " + std::to_string(size));
  const std::int32_t stored = world.WriteTo(handle, data, static_cast<std::int32_t>(size));
  // A partial store counts as a failure too: if 10 of 32 bytes fit, they stay in the file and
  // EWriteError is raised.
  if (stored < 0 || static_cast<std::uint32_t>(stored) != size) {
    throw EWriteError(host_messages::kWriteError);
  }
  const fake::PathRules* rule = world.FindRules(path_);
  // Checked after the write, since case_twin_after_create brings the twin once the file is
  // created. A file that was there before this stream is left in place with its handle open, and
  // the destructor closes it.
  if (rule != nullptr && rule->case_twin) {
    if (made_) {
      // Through the handle that made it: closed without the rules that act
      // on a closed file, and gone.
      world.Log("FileStreamRemove " + std::to_string(handle));
      world.handles.erase(handle);
      world.files.erase(path_);
      // Tells the destructor that there is nothing left to close; otherwise it would log a close
      // and count a bad handle.
      handle_ = -1;
    }
    throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path_));
  }
}

bool IsOnlyEntryOfItsName(const std::string& path) {
  fake::Host& world = World();
  world.Log("OnlyEntryOfItsName " + path);
  const fake::PathRules* rule = world.FindRules(path);
  const bool one =
      world.files.count(path) != 0 || world.directories.count(fake::StripTrailing(path)) != 0;
  return one && world.InReach(path) && !(rule != nullptr && rule->case_twin);
}

// What the fake keeps for a held directory: its number in held_directories.
struct HeldDirectory {
  std::intptr_t number;
};

DirectoryHold::DirectoryHold(const std::string& path) {
  fake::Host& world = World();
  world.Log("DirectoryHold " + path);
  const fake::PathRules* rule = world.FindRules(path);
  const std::string dir = fake::StripTrailing(path);
  if (fake::IsRoot(dir) || world.directories.count(dir) == 0) return;
  if (rule != nullptr && (rule->link || rule->cannot_open || rule->locked)) return;
  if (!world.held_directories.empty()) return;  // one at a time, as on Windows
  held_ = std::make_unique<HeldDirectory>(HeldDirectory{world.next_directory_hold++});
  world.held_directories[held_->number] = path;
}

DirectoryHold::~DirectoryHold() {
  if (held_ == nullptr) return;
  fake::Host& world = World();
  const auto held = world.held_directories.find(held_->number);
  if (held == world.held_directories.end()) return;  // the world was reset meanwhile
  world.Log("DirectoryRelease " + held->second);
  world.held_directories.erase(held);
}

// A hold is a handle open for reading that shares reading: while it lives,
// writes, creates and deletes of the file fail, and so do opens that share
// nothing; it is refused while the file is open elsewhere for writing or
// without sharing reading, as the Windows hold is.
ReadOnlyHold::ReadOnlyHold(const std::string& path) {
  fake::Host& world = World();
  world.Log("ReadOnlyHold " + path);
  const fake::PathRules* rule = world.FindRules(path);
  if (world.files.count(path) == 0 || !world.InReach(path)) return;  // missing, or a directory
  if (rule != nullptr && (rule->link || rule->cannot_open || rule->case_twin)) return;
  if (world.InUseElsewhere(path) || !world.SharingAllows(path, false, true, false)) {
    in_use_ = true;
    return;
  }
  handle_ = world.NewHandle(fake::Host::OpenFile{path, 0, false, true, false});
}

ReadOnlyHold::~ReadOnlyHold() {
  if (handle_ < 0) return;
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("ReadOnlyRelease " + std::to_string(handle));
  // Taken off directly instead of through CloseHandleOf: the handle is not writable, so no rule
  // for a closed file applies to it.
  if (world.handles.erase(handle) == 0) ++world.bad_handle_calls;
}

std::int32_t ReadOnlyHold::Read(void* buffer, std::int32_t count) {
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("ReadOnlyRead " + std::to_string(handle) + " " + std::to_string(count));
  // Reading through a refused hold is logged and answers -1, but does not count in
  // bad_handle_calls.
  if (handle_ < 0) return -1;
  return world.ReadFrom(handle, buffer, count);
}

void Pause(std::uint32_t milliseconds) {
  fake::Host& world = World();
  world.Log("Pause " + std::to_string(milliseconds));
  // Does not sleep. Moving now_ms is what lets in_use_until entries run out: after a 500 ms hold
  // by another process, ten pauses of 50 make the file free again.
  world.now_ms += milliseconds;
}

std::int32_t FileOpen(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileOpen " + path);
  const fake::PathRules* rule = world.FindRules(path);
  if (rule != nullptr && (rule->cannot_open || rule->link || rule->case_twin)) return -1;
  if (world.files.count(path) == 0 || !world.InReach(path) || world.InUseElsewhere(path) ||
      !world.SharingAllows(path, false, false, false)) {
    return -1;
  }
  return world.NewHandle(fake::Host::OpenFile{path, 0, false, false, false});
}

std::int32_t FileCreate(const std::string& path) {
  World().Log("FileCreate " + path);
  return World().CreateForWriting(path);
}

std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count) {
  World().Log("FileRead " + std::to_string(handle) + " " + std::to_string(count));
  return World().ReadFrom(handle, buffer, count);
}

std::int32_t FileSeek(std::int32_t handle, std::int32_t offset) {
  fake::Host& world = World();
  world.Log("FileSeek " + std::to_string(handle) + " " + std::to_string(offset));
  const auto open = world.handles.find(handle);
  if (open == world.handles.end()) {
    ++world.bad_handle_calls;
    return -1;
  }
  if (offset < 0) return -1;
  // An offset from the start of the file, which may lie past its end: a read there answers 0, and
  // a write fills the gap with zeros.
  open->second.position = offset;
  return offset;
}

std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count) {
  World().Log("FileWrite " + std::to_string(handle) + " " + std::to_string(count));
  return World().WriteTo(handle, buffer, count);
}

// Writes are in the file at once, so there is nothing to flush; only the log line and the check of
// the handle matter.
void FileFlush(std::int32_t handle) {
  fake::Host& world = World();
  world.Log("FileFlush " + std::to_string(handle));
  if (world.handles.count(handle) == 0) ++world.bad_handle_calls;
}

void FileClose(std::int32_t handle) {
  World().Log("FileClose " + std::to_string(handle));
  World().CloseHandleOf(handle);
}

void FileDelete(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileDelete " + path);
  const fake::PathRules* rule = world.FindRules(path);
  if (rule != nullptr && (rule->link || rule->case_twin)) return;  // the link and its target stay
  if (!world.InReach(path)) return;
  if (world.InUseElsewhere(path)) return;
  if (world.IsOpen(path)) return;  // nothing shares deletion
  world.files.erase(path);
}

void* GetMem(std::size_t size) {
  fake::Host& world = World();
  world.Log("GetMem " + std::to_string(size));
  ++world.get_mem_calls;
  // The counter starts at 1 for the first call, so get_mem_fails_on 0 never matches. Only the n-th
  // call fails; those after it succeed again.
  if (world.get_mem_calls == world.get_mem_fails_on) {
    if (world.get_mem_throws_bad_alloc) throw std::bad_alloc();
    throw EOutOfMemory(host_messages::kOutOfMemory);
  }
  // malloc(0) may answer null, so at least one byte is asked for and null can only mean failure.
  // The size recorded below is the one requested, so the matching line is "FreeMem 0".
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw EOutOfMemory(host_messages::kOutOfMemory);
  world.live_blocks[block] = size;
  return block;
}

void FreeMem(void* block) {
  fake::Host& world = World();
  const auto found = world.live_blocks.find(block);
  // An unknown block is not passed to std::free, so a second free of the same block is counted
  // instead of damaging the heap. Null is never in live_blocks and counts as unknown too.
  if (found == world.live_blocks.end()) {
    world.Log("FreeMem unknown");
    ++world.bad_frees;
    return;
  }
  world.Log("FreeMem " + std::to_string(found->second));
  world.live_blocks.erase(found);
  std::free(block);
}

std::intptr_t Launch(const char* verb, const char* file, const char* parameters,
                     const char* directory, int show) {
  fake::Host& world = World();
  // Makes a null argument visible as "(null)", apart from an empty string; the parameters are
  // quoted in the log so that empty ones show as ''.
  auto text = [](const char* s) { return std::string(s == nullptr ? "(null)" : s); };
  world.Log("Launch " + text(verb) + " " + text(file) + " '" + text(parameters) + "' " +
            text(directory) + " " + std::to_string(show));
  // Recorded whatever launch_result is, so a test can look at the arguments of a launch that fails
  // as well.
  world.launches.push_back(
      fake::Launched{text(verb), text(file), text(parameters), text(directory), show});
  return world.launch_result;
}

void EndProcess() {
  fake::Host& world = World();
  constexpr int kCode = static_cast<int>(kExitCodeNormal);
  world.Log("EndProcess " + std::to_string(kCode));
  world.exit_code = kCode;
  throw fake::ProcessEnded{kCode};
}

// The steps of the last-chance report; ReportFatal is the real one
// (host/last_chance.cpp).
bool DebuggerAttached() { return World().debugger_attached; }

UnhandledAnswer AskUnhandledExceptionFilter(const Exception& error) {
  fake::Host& world = World();
  world.Log(std::string("UnhandledExceptionFilter ") + error.ClassName() + " " + error.Message());
  return world.unhandled_answer;
}

void ShowFatalReport(const Exception& error) {
  fake::Host& world = World();
  world.Log(std::string("ReportBox ") + error.ClassName() + " " + error.Message());
  constexpr int kCode = static_cast<int>(kExitCodeReported);
  world.exit_code = kCode;
  world.fatal_class = error.ClassName();
  world.fatal_message = error.Message();
  throw fake::ProcessEnded{kCode};
}

void LeaveToSystem(const Exception& error) {
  fake::Host& world = World();
  world.Log(std::string("LeaveToSystem ") + error.ClassName() + " " + error.Message());
  const int code = static_cast<int>(kUnhandledErrorCode);
  world.exit_code = code;
  throw fake::ProcessEnded{code};
}

}  // namespace host
