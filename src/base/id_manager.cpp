#include "base/id_manager.h"

#include <array>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brulon {
namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvxyz";  // no "w"
constexpr int kIdsPerCycle = 10000;
// Ten base-35 digits hold numbers below 35^10.
constexpr unsigned long long kLimit = 2758547353515625ULL;

long long SecondsSince2000(TDateTime moment) {
  static const TDateTime kEpoch2000 = *EncodeDate(2000, 1, 1);
  return SecondsBetween(moment, kEpoch2000);
}

int LastTwoDigits(long long seconds) {
  const long long digits = seconds % 100;
  return static_cast<int>(digits < 0 ? digits + 100 : digits);
}

// The last two digits held by the generators alive in this process, and the
// second each was last given back in: a generator that ends in a second may
// have made ids of that second, so its digits are free again from the next.
struct TDigitsInUse {
  TDigitsInUse() { released_in.fill(-1); }
  std::mutex lock;
  std::array<int, 100> holders{};
  std::array<long long, 100> released_in{};
};

TDigitsInUse& DigitsInUse() {
  static TDigitsInUse digits;
  return digits;
}

int TakeDigits(long long created_seconds) {
  TDigitsInUse& in_use = DigitsInUse();
  const std::lock_guard<std::mutex> guard(in_use.lock);
  const int own = LastTwoDigits(created_seconds);
  int taken = own;  // more than 100 generators at once share digits again
  for (int step = 0; step < 100; ++step) {
    const int digits = (own + step) % 100;
    if (in_use.holders[static_cast<size_t>(digits)] == 0 &&
        in_use.released_in[static_cast<size_t>(digits)] != created_seconds) {
      taken = digits;
      break;
    }
  }
  ++in_use.holders[static_cast<size_t>(taken)];
  return taken;
}

void GiveBackDigits(int digits) {
  TDigitsInUse& in_use = DigitsInUse();
  const std::lock_guard<std::mutex> guard(in_use.lock);
  --in_use.holders[static_cast<size_t>(digits)];
  in_use.released_in[static_cast<size_t>(digits)] = SecondsSince2000(Now());
}

}  // namespace

TZRKIdManager::TZRKIdManager()
    : created_at_(Now()), created_seconds_(SecondsSince2000(created_at_)), digits_(TakeDigits(created_seconds_)) {}

TZRKIdManager::~TZRKIdManager() { GiveBackDigits(digits_); }

void TZRKIdManager::ForgetEndedGeneratorsForTests() {
  TDigitsInUse& in_use = DigitsInUse();
  const std::lock_guard<std::mutex> guard(in_use.lock);
  in_use.released_in.fill(-1);
}

std::string TZRKIdManager::EncodeId10(long long seconds, int counter, long long created_seconds) {
  if (seconds < 0) throw std::range_error("Record ids cannot encode a time before 2000");
  long long s_digits = created_seconds % 100;
  if (s_digits < 0) s_digits += 100;
  // The 16 decimal digits: 10 of the second, 4 of the counter, 2 of the creation second.
  unsigned long long number = static_cast<unsigned long long>(seconds % 10000000000LL) * 1000000ULL +
                              static_cast<unsigned long long>(counter % kIdsPerCycle) * 100ULL +
                              static_cast<unsigned long long>(s_digits);
  if (number >= kLimit) throw std::range_error("Record ids cannot encode a time after 2087-05-31");
  std::string id(10, '0');
  for (int i = 9; i >= 0; --i) {
    id[static_cast<size_t>(i)] = kDigits[number % 35];
    number /= 35;
  }
  return id;
}

std::string TZRKIdManager::NewId10() {
  long long second = SecondsSince2000(Now());
  if (second != current_second_) {
    current_second_ = second;
    ids_in_current_second_ = 0;
  }
  // The counter has gone round once in this second: the next value would
  // repeat an id of this second, so wait for the next one.
  while (ids_in_current_second_ >= kIdsPerCycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    second = SecondsSince2000(Now());
    if (second != current_second_) {
      current_second_ = second;
      ids_in_current_second_ = 0;
    }
  }
  counter_ = counter_ >= kIdsPerCycle - 1 ? 0 : counter_ + 1;
  ++ids_in_current_second_;
  return EncodeId10(second, counter_, digits_);
}

}  // namespace brulon
