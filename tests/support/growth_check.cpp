/*
 * Times work by the monotonic clock and sets its fastest run at a large size against its fastest
 * at a small one.
 */
#include "support/growth_check.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace brulon::test {

double FastestSeconds(const std::function<void()>& work, int runs) {
  // With runs at 0 or below nothing is timed and infinity comes back, which makes GrowthRatio
  // infinity over infinity, not a number.
  double fastest = std::numeric_limits<double>::infinity();
  for (int k = 0; k < runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
  }
  return fastest;
}

double GrowthRatio(const std::function<void(int)>& work, int small, int large, int runs) {
  const double small_seconds = FastestSeconds([&] { work(small); }, runs);
  const double large_seconds = FastestSeconds([&] { work(large); }, runs);
  // A clock tick's worth below which the small run reads as free.
  return large_seconds / std::max(small_seconds, 1e-6);
}

}  // namespace brulon::test
