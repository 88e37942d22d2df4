// The decoder's tables: obtained per call, given back in the order son,
// prnt, freq, text_buf on every way out, and the errors of obtaining and
// giving back, next to those of the callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"
#include "recorder.h"

namespace lzh_test {
namespace {

// Table memory that records what it hands out and takes back, and fails
// on request.
struct MemoryLog {
  std::vector<std::size_t> obtained;  // sizes, in order
  std::vector<std::size_t> given_back;
  std::vector<std::pair<void*, std::size_t>> live;
  int fail_obtain_at = 0;  // 1-based; 0: never
  bool fail_give_back = false;
};
MemoryLog g_memory_log;

void* LoggedObtain(std::size_t bytes) {
  if (static_cast<int>(g_memory_log.obtained.size()) + 1 == g_memory_log.fail_obtain_at) {
    g_memory_log.obtained.push_back(bytes);
    return nullptr;
  }
  void* block = std::malloc(bytes);
  g_memory_log.obtained.push_back(bytes);
  g_memory_log.live.emplace_back(block, bytes);
  return block;
}

bool LoggedGiveBack(void* block) {
  for (auto it = g_memory_log.live.begin(); it != g_memory_log.live.end(); ++it) {
    if (it->first == block) {
      g_memory_log.given_back.push_back(it->second);
      g_memory_log.live.erase(it);
      std::free(block);
      return !g_memory_log.fail_give_back;
    }
  }
  ADD_FAILURE() << "a block given back that was not handed out";
  return false;
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_memory_log = MemoryLog{};
    previous_ = lzh::SetTableMemory({LoggedObtain, LoggedGiveBack});
  }
  void TearDown() override {
    lzh::SetTableMemory(previous_);
    EXPECT_TRUE(g_memory_log.live.empty()) << "tables not given back";
  }
  lzh::TableMemory previous_{};
};

constexpr std::size_t kTextBuf = lzh::N + lzh::F - 1;
constexpr std::size_t kFreq = std::size_t{lzh::T + 1} * 2;
constexpr std::size_t kPrnt = std::size_t{lzh::T + lzh::N_CHAR} * 2;
constexpr std::size_t kSon = std::size_t{lzh::T} * 2;
const std::vector<std::size_t> kObtainOrder = {kTextBuf, kFreq, kPrnt, kSon};
const std::vector<std::size_t> kGiveBackOrder = {kSon, kPrnt, kFreq, kTextBuf};

const std::vector<std::uint8_t> kStreamA = {0xE6, 0x80};  // "A", size 1

TEST_F(TablesTest, ObtainedPerCallAndGivenBackInOrder) {
  for (std::int32_t size : {1, 0, -5}) {
    SCOPED_TRACE(size);
    g_memory_log = MemoryLog{};
    const Outcome got = Decode(Entry::kCallbacks, kStreamA, size);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(g_memory_log.obtained, kObtainOrder);
    EXPECT_EQ(g_memory_log.given_back, kGiveBackOrder);
  }
}

// Any table missing: "Cannot get memory", nothing read or written, and
// what had been obtained goes back.
TEST_F(TablesTest, MissingTableRaisesBeforeAnyCallback) {
  for (int missing = 1; missing <= 4; ++missing) {
    SCOPED_TRACE(missing);
    g_memory_log = MemoryLog{};
    g_memory_log.fail_obtain_at = missing;
    const Outcome got = Decode(Entry::kRooms, kStreamA, 1);
    EXPECT_EQ(got.error, lzh_messages::kNoMemory);
    EXPECT_EQ(got.reads, 0u);
    EXPECT_TRUE(got.output.empty());
    EXPECT_EQ(g_memory_log.given_back.size(), static_cast<std::size_t>(missing - 1));
  }
}

// Errors of the callbacks leave the decoder unchanged, after the tables
// went back; a failure to give a table back takes the place of any error.
TEST_F(TablesTest, ErrorsOnTheWayOut) {
  struct Case {
    const char* name;
    std::size_t fail_read_at;
    std::size_t fail_write_at;
    bool fail_give_back;
    std::string error;
  };
  const Case cases[] = {
      {"ReadProc raises", 2, 0, false, "callback: read failed"},
      {"WriteProc raises", 0, 1, false, "callback: write failed"},
      {"giving back fails after a normal decode", 0, 0, true, lzh_messages::kFreeError},
      {"giving back fails while ReadProc's error is on its way", 1, 0, true,
       lzh_messages::kFreeError},
      {"giving back fails while WriteProc's error is on its way", 0, 1, true,
       lzh_messages::kFreeError},
  };
  for (Entry entry : {Entry::kCallbacks, Entry::kRooms}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      g_memory_log = MemoryLog{};
      g_memory_log.fail_give_back = c.fail_give_back;
      ResetRecorder(kStreamA);
      TheRecorder().fail_read_at = c.fail_read_at;
      TheRecorder().fail_write_at = c.fail_write_at;
      std::string error;
      try {
        RunDecode(entry, 1);
      } catch (const ElzhException& e) {
        error = e.Message();
      } catch (const CallbackError& e) {
        error = "callback: " + e.what;
      }
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(g_memory_log.given_back, kGiveBackOrder);
    }
  }
}

}  // namespace
}  // namespace lzh_test
