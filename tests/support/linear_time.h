#pragma once
// Whether work grows linearly with its size, told on a busy machine: the
// same work at one size and at ten times that size, each the fastest of a
// few runs, compared with each other rather than with a clock's bound. A
// linear piece of work takes about ten times as long at ten times the
// size, a quadratic one a hundred times.

#include <functional>

namespace brulon::test {

// Seconds that `work` takes, the fastest of three runs: a run slowed by
// other work on the machine does not count.
double FastestSeconds(const std::function<void()>& work);

// How many times longer work(10 * size) takes than work(size).
double TenfoldTimeRatio(const std::function<void(int size)>& work, int size);

// Below this ratio the work counts as linear (with room for the noise of a
// loaded machine); a quadratic one lies far above it.
inline constexpr double kLinearTenfoldRatio = 40;

}  // namespace brulon::test
