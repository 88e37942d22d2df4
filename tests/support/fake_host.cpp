// The recording fake host: every service of host/host.h over the in-memory
// world of fake_host.h. See the header for what is modelled.
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host.h"

namespace fake {
namespace {

char Fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '/') return '\\';
  return c;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\T\x\" → "C:\T\x"; "/" → "".
std::string StripTrailing(std::string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path;
}

// A root always exists: "" (from "/" or a relative path), or a drive "C:".
bool IsRoot(const std::string& stripped) {
  return stripped.empty() || (stripped.size() == 2 && stripped[1] == ':');
}

std::string Parent(const std::string& stripped) {
  const std::string::size_type at = stripped.find_last_of("\\/");
  if (at == std::string::npos) return "";
  return StripTrailing(stripped.substr(0, at));
}

Host& World() {
  static Host world;
  return world;
}

}  // namespace

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<unsigned char>(Fold(x)) <
                                               static_cast<unsigned char>(Fold(y));
                                      });
}

Host& State() { return World(); }

void Reset() {
  Host& world = World();
  for (const auto& block : world.live_blocks) std::free(const_cast<void*>(block.first));
  world = Host{};
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// ---- Setting up and looking ------------------------------------------------

void Host::AddFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  AddDirectory(Parent(StripTrailing(path)));
  files[path] = bytes;
  file_ids[path] = next_file_id++;
}

void Host::AddFile(const std::string& path, const std::string& bytes) {
  AddFile(path, Bytes(bytes));
}

void Host::AddDirectory(const std::string& path) {
  for (std::string dir = StripTrailing(path); !IsRoot(dir); dir = Parent(dir)) {
    directories.insert(dir);
  }
}

void Host::AddResource(const std::string& type, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
  resources.push_back(Resource{type, name, bytes});
}

PathRules& Host::Rules(const std::string& path) { return rules[StripTrailing(path)]; }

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

bool Host::IsOpen(const std::string& path) const {
  NoCaseLess less;
  for (const auto& entry : handles) {
    if (!less(entry.second.path, path) && !less(path, entry.second.path)) return true;
  }
  return false;
}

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
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

std::size_t Host::CountCalls(const std::string& prefix) const { return Calls(prefix).size(); }

// ---- Shared file machinery ---------------------------------------------------

std::int32_t Host::CreateForWriting(const std::string& path) {
  const PathRules* rule = FindRules(path);
  if (rule != nullptr && (rule->cannot_create || rule->locked)) return -1;
  if (path.empty() || directories.count(StripTrailing(path)) != 0) return -1;
  if (!ParentExists(path) || IsOpen(path)) return -1;
  if (files.count(path) == 0) file_ids[path] = next_file_id++;
  files[path].clear();
  const std::int32_t handle = next_handle++;
  handles[handle] = OpenFile{path, 0, true};
  return handle;
}

std::int32_t Host::WriteTo(std::int32_t handle, const void* buffer, std::int32_t count) {
  const auto open = handles.find(handle);
  if (open == handles.end()) {
    ++bad_handle_calls;
    return -1;
  }
  OpenFile& file = open->second;
  if (!file.writable || count < 0) return -1;
  const int nth = ++writes_per_path[file.path];
  const PathRules* rule = FindRules(file.path);
  std::int64_t store = count;
  if (rule != nullptr) {
    if (rule->write_fails_on != 0 && nth == rule->write_fails_on) return -1;
    if (rule->write_capacity >= 0) {
      const std::int64_t fits = std::max<std::int64_t>(0, rule->write_capacity - file.position);
      if (count > 0 && fits == 0) return -1;
      store = std::min<std::int64_t>(count, fits);
    }
  }
  std::vector<std::uint8_t>& bytes = files[file.path];
  const auto end = static_cast<std::size_t>(file.position + store);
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
  if (size + 1 > length) return size + 1;
  std::memcpy(buffer, world.temp_path.c_str(), size + 1);
  return size;
}

bool ForceDirectories(const std::string& path) {
  fake::Host& world = World();
  world.Log("ForceDirectories " + path);
  if (path.empty()) throw Exception(host_messages::kCannotCreateDir);
  std::vector<std::string> chain;  // the path and its parents, deepest first
  for (std::string dir = fake::StripTrailing(path); !fake::IsRoot(dir); dir = fake::Parent(dir)) {
    chain.push_back(dir);
  }
  for (auto dir = chain.rbegin(); dir != chain.rend(); ++dir) {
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
  for (fake::Host::Resource& resource : world.resources) {
    if (same(resource.type, type) && same(resource.name, name)) {
      data_ = resource.bytes.data();
      size_ = static_cast<std::uint32_t>(resource.bytes.size());
      handle_ = &resource;
      ++world.live_resources;
      return;
    }
  }
  throw EResNotFound(FormatMessage1(host_messages::kResNotFound, name));
}

ResourceData::~ResourceData() {
  fake::Host& world = World();
  const auto* resource = static_cast<const fake::Host::Resource*>(handle_);
  world.Log("ResourceRelease " + resource->type + " " + resource->name);
  --world.live_resources;
}

FileStream::FileStream(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileStream " + path);
  handle_ = world.CreateForWriting(path);
  if (handle_ < 0) throw EFCreateError(FormatMessage1(host_messages::kFCreateError, path));
}

FileStream::~FileStream() {
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("FileStreamClose " + std::to_string(handle));
  if (world.handles.erase(handle) == 0) ++world.bad_handle_calls;
}

void FileStream::WriteAll(const void* data, std::uint32_t size) {
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("FileStreamWrite " + std::to_string(handle) + " " + std::to_string(size));
  const std::int32_t stored = world.WriteTo(handle, data, static_cast<std::int32_t>(size));
  if (stored < 0 || static_cast<std::uint32_t>(stored) != size) {
    throw EWriteError(host_messages::kWriteError);
  }
}

// A hold is a handle open for reading: while it lives, opens, creates and
// deletes of the file fail, as they do for any open handle of this fake.
ReadOnlyHold::ReadOnlyHold(const std::string& path) {
  fake::Host& world = World();
  world.Log("ReadOnlyHold " + path);
  const fake::PathRules* rule = world.FindRules(path);
  if (world.files.count(path) == 0 || world.IsOpen(path)) return;
  const auto made = world.created_ids.find(path);
  if (made != world.created_ids.end()) replaced_ = true;  // unless held below
  if (rule != nullptr && (rule->cannot_open || rule->locked)) return;
  const std::int32_t handle = world.next_handle++;
  world.handles[handle] = fake::Host::OpenFile{path, 0, false};
  handle_ = handle;
  if (made != world.created_ids.end()) replaced_ = world.file_ids[path] != made->second;
}

ReadOnlyHold::~ReadOnlyHold() {
  if (handle_ < 0) return;
  fake::Host& world = World();
  const auto handle = static_cast<std::int32_t>(handle_);
  world.Log("ReadOnlyRelease " + std::to_string(handle));
  if (world.handles.erase(handle) == 0) ++world.bad_handle_calls;
}

std::int32_t FileOpen(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileOpen " + path);
  const fake::PathRules* rule = world.FindRules(path);
  if (rule != nullptr && (rule->cannot_open || rule->locked)) return -1;
  if (world.files.count(path) == 0 || world.IsOpen(path)) return -1;
  const std::int32_t handle = world.next_handle++;
  world.handles[handle] = fake::Host::OpenFile{path, 0, false};
  return handle;
}

std::int32_t FileCreate(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileCreate " + path);
  const std::int32_t handle = world.CreateForWriting(path);
  if (handle >= 0) world.created_ids[path] = world.file_ids[path];
  return handle;
}

std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count) {
  fake::Host& world = World();
  world.Log("FileRead " + std::to_string(handle) + " " + std::to_string(count));
  const auto open = world.handles.find(handle);
  if (open == world.handles.end()) {
    ++world.bad_handle_calls;
    return -1;
  }
  if (count < 0) return -1;
  fake::Host::OpenFile& file = open->second;
  const fake::PathRules* rule = world.FindRules(file.path);
  if (rule != nullptr && rule->read_fails_at >= 0 &&
      file.position + count > rule->read_fails_at) {
    return -1;
  }
  const std::vector<std::uint8_t>& bytes = world.files[file.path];
  const std::int64_t left = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(bytes.size()) - file.position);
  const std::int64_t moved = std::min<std::int64_t>(count, left);
  if (moved > 0) {
    std::memcpy(buffer, bytes.data() + file.position, static_cast<std::size_t>(moved));
  }
  file.position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count) {
  World().Log("FileWrite " + std::to_string(handle) + " " + std::to_string(count));
  return World().WriteTo(handle, buffer, count);
}

void FileFlush(std::int32_t handle) {
  fake::Host& world = World();
  world.Log("FileFlush " + std::to_string(handle));
  if (world.handles.count(handle) == 0) ++world.bad_handle_calls;
}

void FileClose(std::int32_t handle) {
  fake::Host& world = World();
  world.Log("FileClose " + std::to_string(handle));
  const auto open = world.handles.find(handle);
  if (open == world.handles.end()) {
    ++world.bad_handle_calls;
    return;
  }
  const fake::Host::OpenFile closed = open->second;
  world.handles.erase(open);
  const fake::PathRules* rule = world.FindRules(closed.path);
  if (closed.writable && rule != nullptr && rule->replaced_after_close) {
    world.Log("Replaced " + closed.path);
    world.files[closed.path] = *rule->replaced_after_close;
    world.file_ids[closed.path] = world.next_file_id++;
  }
}

void FileDelete(const std::string& path) {
  fake::Host& world = World();
  world.Log("FileDelete " + path);
  world.created_ids.erase(path);
  const fake::PathRules* rule = world.FindRules(path);
  if (rule != nullptr && rule->locked) return;
  if (world.IsOpen(path)) return;  // not shared for deletion
  world.files.erase(path);
  world.file_ids.erase(path);
}

void* GetMem(std::size_t size) {
  fake::Host& world = World();
  world.Log("GetMem " + std::to_string(size));
  ++world.get_mem_calls;
  if (world.get_mem_calls == world.get_mem_fails_on) {
    if (world.get_mem_throws_bad_alloc) throw std::bad_alloc();
    throw EOutOfMemory(host_messages::kOutOfMemory);
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw EOutOfMemory(host_messages::kOutOfMemory);
  world.live_blocks[block] = size;
  return block;
}

void FreeMem(void* block) {
  fake::Host& world = World();
  const auto found = world.live_blocks.find(block);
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
  auto text = [](const char* s) { return std::string(s == nullptr ? "(null)" : s); };
  world.Log("Launch " + text(verb) + " " + text(file) + " '" + text(parameters) + "' " +
            text(directory) + " " + std::to_string(show));
  world.launches.push_back(
      fake::Launched{text(verb), text(file), text(parameters), text(directory), show});
  return world.launch_result;
}

void EndProcess() {
  fake::Host& world = World();
  world.Log("EndProcess 0");
  world.exit_code = 0;
  throw fake::ProcessEnded{0};
}

void ReportFatal(const Exception& error) {
  fake::Host& world = World();
  world.Log(std::string("ReportFatal ") + error.ClassName() + " " + error.Message());
  world.exit_code = 1;
  world.fatal_class = error.ClassName();
  world.fatal_message = error.Message();
  throw fake::ProcessEnded{1};
}

}  // namespace host
