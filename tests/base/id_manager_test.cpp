#include "base/id_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>

namespace brulon {
namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s) { return *EncodeDateTime({y, mo, d, h, mi, s, 0}); }

class IdClock : public ::testing::Test {
 protected:
  void SetUp() override { TZRKIdManager::ForgetEndedGeneratorsForTests(); }
  void TearDown() override { SetClockForTests(std::nullopt); }
};

TEST_F(IdClock, WorkedExample) {
  SetClockForTests(At(2026, 12, 14, 15, 59, 47));
  TZRKIdManager ids;
  SetClockForTests(At(2026, 12, 14, 16, 0, 0));  // 850579200 s after 2000-01-01
  EXPECT_EQ(ids.NewId10(), "arp7fqe737");
  EXPECT_EQ(ids.NewId10(), "arp7fqe762");
  EXPECT_EQ(TZRKIdManager::EncodeId10(0, 1, 100), "000000002u");
  EXPECT_EQ(TZRKIdManager::EncodeId10(850579200, 1, 850579187), "arp7fqe737");
}

TEST_F(IdClock, CounterCyclesThroughTenThousandValues) {
  SetClockForTests(At(2024, 1, 1, 0, 0, 0));
  TZRKIdManager ids;
  std::vector<std::string> made;
  for (int i = 0; i < 10000; ++i) made.push_back(ids.NewId10());
  long long t = 757382400;  // 2024-01-01 00:00:00 after 2000-01-01
  EXPECT_EQ(made[0], TZRKIdManager::EncodeId10(t, 1, t));
  EXPECT_EQ(made[9998], TZRKIdManager::EncodeId10(t, 9999, t));
  EXPECT_EQ(made[9999], TZRKIdManager::EncodeId10(t, 0, t));
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  for (const auto& id : made) {
    ASSERT_EQ(id.size(), 10u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvxyz"), std::string::npos) << id;
  }
}

TEST_F(IdClock, TheTenThousandAndFirstIdOfOneSecondWaitsForTheNext) {
  TDateTime second = At(2024, 1, 1, 0, 0, 0);
  SetClockForTests(second);
  TZRKIdManager ids;
  std::string first = ids.NewId10();
  for (int i = 1; i < 10000; ++i) ids.NewId10();
  auto next = std::async(std::launch::async, [&ids] { return ids.NewId10(); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  SetClockForTests(second + 1.0 / 86400);
  std::string later = next.get();
  EXPECT_NE(later, first);
  EXPECT_GT(later, first);
  EXPECT_EQ(later, TZRKIdManager::EncodeId10(757382401, 1, 757382400));
}

TEST_F(IdClock, IdsOfLaterSecondsCompareLater) {
  TDateTime t = At(2030, 6, 1, 12, 0, 0);
  SetClockForTests(t);
  TZRKIdManager ids;
  std::string previous = ids.NewId10();
  for (int step = 1; step < 200; ++step) {
    SetClockForTests(t + step * 37.0 / 86400);
    std::string id = ids.NewId10();
    EXPECT_GT(id, previous);
    previous = id;
  }
}

// Entity workers start together, each with its own generator: made in the
// same second, generators must still never make the same id, also when one
// ends and another starts within a second.
TEST_F(IdClock, GeneratorsAliveTogetherNeverMakeTheSameId) {
  const TDateTime t = At(2025, 3, 1, 8, 0, 0);
  SetClockForTests(t);
  std::set<std::string> made;
  size_t count = 0;
  {
    std::vector<std::unique_ptr<TZRKIdManager>> workers;
    for (int w = 0; w < 40; ++w) workers.push_back(std::make_unique<TZRKIdManager>());
    for (auto& worker : workers)
      for (int i = 0; i < 3; ++i, ++count) made.insert(worker->NewId10());
    workers.pop_back();  // ends in this second; its digits are not reused in it
    workers.push_back(std::make_unique<TZRKIdManager>());
    for (int i = 0; i < 3; ++i, ++count) made.insert(workers.back()->NewId10());
  }
  EXPECT_EQ(made.size(), count);
  // The first generator of a second keeps that second's digits.
  SetClockForTests(t + 5.0 / 86400);
  TZRKIdManager alone;
  EXPECT_EQ(alone.NewId10(), TZRKIdManager::EncodeId10(794131205, 1, 794131205));
}

TEST(IdEncoding, OutOfRangeTimesFailClearly) {
  EXPECT_THROW(TZRKIdManager::EncodeId10(-1, 1, 0), std::range_error);
  EXPECT_THROW(TZRKIdManager::EncodeId10(2758547354, 0, 0), std::range_error);
  EXPECT_EQ(TZRKIdManager::EncodeId10(2758547352, 9999, 99).size(), 10u);
}

}  // namespace
}  // namespace brulon
