// The memory a JSON answer takes to read: the client accepts answers of
// hundreds of megabytes, and one read into a tree took 22 times its size.
// The binary's operator new counts the bytes held, so the peak of a reading
// shows against the answer's size.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "net/rest_client.h"

namespace {

std::atomic<size_t> g_held{0}, g_peak{0};

void* Counted(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const size_t held = g_held += malloc_usable_size(block);
  for (size_t peak = g_peak.load(); held > peak && !g_peak.compare_exchange_weak(peak, held);) {
  }
  return block;
}

void Uncounted(void* block) {
  if (block == nullptr) return;
  g_held -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* block) noexcept { Uncounted(block); }
void operator delete[](void* block) noexcept { Uncounted(block); }
void operator delete(void* block, size_t) noexcept { Uncounted(block); }
void operator delete[](void* block, size_t) noexcept { Uncounted(block); }

namespace brulon {
namespace {

// The most bytes held at once while `read` runs, above what was held before.
template <typename Read>
size_t PeakBytes(Read read) {
  const size_t before = g_held.load();
  g_peak = before;
  read();
  return g_peak.load() - before;
}

// An answer of many small rows with the wanted member after them: read as a
// stream it takes about the size of what is asked, not many times the answer.
TEST(JsonAnswerMemory, ReadingAMemberTakesAboutTheMembersSize) {
  std::string body = "{\"rows\":[";
  for (int k = 0; k < 200000; ++k) body += (k ? ",{\"id\":" : "{\"id\":") + std::to_string(k) + ",\"ok\":true,\"t\":\"x\"}";
  body += "],\"value\":\"token\"}";
  std::string value, rows;
  const size_t value_peak = PeakBytes([&] { value = TZRKRestClient::ResponseValue(body, "value"); });
  EXPECT_EQ(value, "token");
  EXPECT_LT(value_peak, body.size() / 10) << body.size() << " bytes of answer";
  const size_t rows_peak = PeakBytes([&] { rows = ResponseJson(body, "rows"); });
  EXPECT_EQ(rows.size(), body.size() - std::string("{\"rows\":,\"value\":\"token\"}").size());
  EXPECT_LT(rows_peak, 3 * body.size()) << body.size() << " bytes of answer";
}

}  // namespace
}  // namespace brulon
