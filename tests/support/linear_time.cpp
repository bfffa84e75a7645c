/*
 * Compares the fastest of three timed runs at one size with the fastest of three at ten times that
 * size.
 */
#include "support/linear_time.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace brulon::test {

double FastestSeconds(const std::function<void()>& work) {
  double fastest = std::numeric_limits<double>::max();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
  }
  return fastest;
}

double TenfoldTimeRatio(const std::function<void(int size)>& work, int size) {
  const double small = FastestSeconds([&] { work(size); });
  // The product is an int, so size may be at most 214748364.
  const double large = FastestSeconds([&] { work(size * 10); });
  return large / std::max(small, 1e-6);
}

}  // namespace brulon::test
