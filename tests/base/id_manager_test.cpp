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

// Past 10000 ids in a second a generator goes on with a further pair, so a
// bulk write is not bound to 10000 ids a second; only when every pair is held
// does it wait for the next second.
TEST_F(IdClock, ABusySecondTakesFurtherPairsAndWaitsOnlyWhenNoneIsFree) {
  const TDateTime second = At(2024, 1, 1, 0, 0, 0);
  SetClockForTests(second);
  std::set<std::string> made;
  {
    TZRKIdManager ids;
    auto busy = std::async(std::launch::async, [&] {
      for (int i = 0; i < 25000; ++i) made.insert(ids.NewId10());
    });
    bool waited = false;
    // A generator that waits for the next second gets it, so that the case ends.
    for (int s = 1; s <= 3 && busy.wait_for(std::chrono::seconds(5)) != std::future_status::ready; ++s) {
      waited = true;
      SetClockForTests(second + s / 86400.0);
    }
    busy.get();
    EXPECT_FALSE(waited) << "waited for the next second";
    SetClockForTests(second);
    EXPECT_EQ(made.size(), 25000u);
    EXPECT_EQ(made.count(TZRKIdManager::EncodeId10(757382400, 1, 1)), 1u);  // the second pair's first id
  }
  // The 99 other pairs held by live generators: the 10001st id of the second waits.
  TZRKIdManager::ForgetEndedGeneratorsForTests();
  std::vector<std::unique_ptr<TZRKIdManager>> others;
  for (int g = 0; g < 99; ++g) {
    others.push_back(std::make_unique<TZRKIdManager>());
    others.back()->NewId10();
  }
  TZRKIdManager ids;
  std::string first = ids.NewId10();
  for (int i = 1; i < 10000; ++i) ids.NewId10();
  auto next = std::async(std::launch::async, [&ids] { return ids.NewId10(); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  SetClockForTests(second + 1.0 / 86400);
  std::string later = next.get();
  EXPECT_GT(later, first);
  EXPECT_EQ(later, TZRKIdManager::EncodeId10(757382401, 1, 99));
}

// A claims double that records what generators ask of it.
class RecordedClaims : public TIdDigitClaims {
 public:
  std::optional<int> Claim(long long, int preferred, long long now, long long until, std::string& why) override {
    calls.push_back("claim " + std::to_string(now) + " until " + std::to_string(until));
    (void)why;
    return (preferred + static_cast<int>(calls.size())) % 100;
  }
  TRenewal Renew(long long, int digits, long long until) override {
    calls.push_back("renew " + std::to_string(digits) + " until " + std::to_string(until));
    return renewal;
  }
  void Release(long long, int digits, long long last) override {
    calls.push_back("release " + std::to_string(digits) + " after " + std::to_string(last));
  }
  std::vector<std::string> calls;
  TRenewal renewal = TRenewal::Renewed;
};

// The double installed for the generators of one test.
struct RecordedClaimsInUse {
  RecordedClaimsInUse() { UseIdDigitClaims(claims); }
  ~RecordedClaimsInUse() { UseIdDigitClaims(nullptr); }
  std::shared_ptr<RecordedClaims> claims = std::make_shared<RecordedClaims>();
};

// The lease: renewed while ids are made, a lost pair replaced by a new claim,
// an unanswered renewal served until shortly before the lease ends, every
// pair given back at the end with the second of its latest id.
TEST_F(IdClock, AGeneratorRenewsItsLeaseAndReplacesALostPair) {
  RecordedClaimsInUse in_use;
  auto& claims = in_use.claims;
  const TDateTime t = At(2024, 1, 1, 0, 0, 0);  // 757382400
  auto at = [&](int seconds) { SetClockForTests(t + seconds / 86400.0); };
  at(0);
  {
    TZRKIdManager ids;
    EXPECT_EQ(ids.NewId10(), TZRKIdManager::EncodeId10(757382400, 1, 1));
    at(19);
    ids.NewId10();  // 41 seconds left: no renewal yet
    at(21);
    ids.NewId10();
    claims->renewal = TIdDigitClaims::TRenewal::Lost;
    at(45);
    EXPECT_EQ(ids.NewId10(), TZRKIdManager::EncodeId10(757382445, 1, 4));  // the new pair's first id
    claims->renewal = TIdDigitClaims::TRenewal::Unknown;
    at(70);
    ids.NewId10();
    at(100);
    ids.NewId10();  // 5 seconds before the lease ends: given up without an answer, claimed anew
  }
  EXPECT_EQ(claims->calls, (std::vector<std::string>{
                               "claim 757382400 until 757382460", "renew 1 until 757382481",
                               "renew 1 until 757382505", "claim 757382445 until 757382505",
                               "renew 4 until 757382530", "renew 4 until 757382560", "claim 757382500 until 757382560",
                               "release 7 after 757382500"}));
}

// A further pair taken for a busy second goes back once seconds pass without
// need of it.
TEST_F(IdClock, AFurtherPairGoesBackWhenNotNeeded) {
  RecordedClaimsInUse in_use;
  auto& claims = in_use.claims;
  const TDateTime t = At(2024, 1, 1, 0, 0, 0);
  SetClockForTests(t);
  TZRKIdManager ids;
  for (int i = 0; i < 10001; ++i) ids.NewId10();
  SetClockForTests(t + 2.0 / 86400);
  ids.NewId10();
  EXPECT_EQ(claims->calls.size(), 2u);
  SetClockForTests(t + 4.0 / 86400);
  ids.NewId10();
  ASSERT_EQ(claims->calls.size(), 3u);
  EXPECT_EQ(claims->calls[2], "release 4 after 757382400");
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
