// The LZH decoder's tables and its public entry.
//
// The decode itself is LzhDecodeWith in lzh_decode_with.h; this file owns the
// tables it works on and runs it over the callbacks given at run time.
#include <cstdlib>

#include "lzh/lzh.h"
#include "lzh/lzh_decode_with.h"
#include "lzh/tree.h"

namespace {

// The decoder's module-wide state: the four tables of the decode that is
// running, set by AllocTables and cleared by FreeTables, so valid for one
// LzhDecode call. Only one decode runs at a time. The bit buffer is not
// here: it lives in local variables of the decode loop (see BitReader).
std::uint8_t* text_buf = nullptr;
std::uint16_t* freq = nullptr;
std::int16_t* prnt = nullptr;
std::int16_t* son = nullptr;

void* HeapObtain(std::size_t bytes) { return std::malloc(bytes); }
bool HeapGiveBack(void* block) {
  std::free(block);
  return true;
}
// Where the tables come from.
lzh::TableMemory g_table_memory = {HeapObtain, HeapGiveBack};

// Gives one table back and forgets it; answers false when that failed.
template <class Table>
bool GiveBack(Table*& table) {
  if (table == nullptr) return true;
  const bool ok = g_table_memory.give_back(table);
  table = nullptr;
  return ok;
}

// Gives back every table still held, in the order son, prnt, freq,
// text_buf; answers false when one of them couldn't be given back.
bool GiveBackAll() {
  bool ok = GiveBack(son);
  ok = GiveBack(prnt) && ok;
  ok = GiveBack(freq) && ok;
  ok = GiveBack(text_buf) && ok;
  return ok;
}

}  // namespace

namespace lzh {

TableMemory SetTableMemory(const TableMemory& replacement) {
  const TableMemory previous = g_table_memory;
  g_table_memory = replacement;
  return previous;
}

namespace decode_detail {

Tables AllocTables() {
  text_buf = static_cast<std::uint8_t*>(g_table_memory.obtain(kTextBufEntries));
  freq = text_buf ? static_cast<std::uint16_t*>(g_table_memory.obtain(kFreqEntries * sizeof *freq))
                  : nullptr;
  prnt = freq ? static_cast<std::int16_t*>(g_table_memory.obtain(kPrntEntries * sizeof *prnt))
              : nullptr;
  son =
      prnt ? static_cast<std::int16_t*>(g_table_memory.obtain(kSonEntries * sizeof *son)) : nullptr;
  if (son == nullptr) {
    // The decode can't go on; what was obtained goes back, and the lack of
    // memory is the error to report.
    GiveBackAll();
    throw ElzhException(lzh_messages::kNoMemory);
  }
  return Tables{text_buf, TreeTables{freq, prnt, son}};
}

void FreeTables() {
  if (!GiveBackAll()) throw ElzhException(lzh_messages::kFreeError);
}

}  // namespace decode_detail
}  // namespace lzh

void LzhDecode(std::int32_t uncompressed_size, ReadProc read, WriteProc write) {
  LzhDecodeWith(uncompressed_size, lzh::CallbackIo{read, write});
}
