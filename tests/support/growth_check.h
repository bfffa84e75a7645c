#pragma once
// Time bounds as ratios of sizes: a piece of work of size n against the
// same work of size 10n, each the fastest of a few runs, so that a busy
// machine slows both alike and no absolute number of seconds is assumed.

#include <functional>

namespace brulon::test {

// Seconds that `work` takes, the fastest of `runs` runs.
double FastestSeconds(const std::function<void()>& work, int runs = 3);

// How many times longer work(large) takes than work(small): about
// large / small when the work is linear, its square when quadratic.
double GrowthRatio(const std::function<void(int)>& work, int small, int large, int runs = 3);

}  // namespace brulon::test
