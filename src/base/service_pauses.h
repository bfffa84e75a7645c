#pragma once
// The pauses of the service loop, the dealer and its workers. Their lengths
// are fixed; tests and benchmarks scale all of them at once with one factor,
// so that a cycle takes milliseconds instead of seconds.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brulon {

using std::chrono::milliseconds;

inline constexpr milliseconds kCyclePause{5000};         // between two dealer cycles
inline constexpr milliseconds kSlotWaitPause{5000};      // while five entity workers run
inline constexpr milliseconds kWorkerStartPause{1000};   // after a worker was started
inline constexpr milliseconds kRunEndPause{1000};        // end of an entity run, end of a worker
inline constexpr milliseconds kReportIdsPause{3000};     // a report request without its ids
inline constexpr milliseconds kShutdownStepPause{1000};  // five of them between two counts at shutdown
inline constexpr milliseconds kRetryFirstPause{1000};    // a start that failed: the first wait, doubled ...
inline constexpr milliseconds kRetryPauseBound{30000};   // ... up to this (failed cycles too)

// 1 gives the lengths above, 0 no pauses at all. Affects every thread.
void SetServicePauseScale(double factor);
milliseconds ScaledPause(milliseconds length);
// Sleeps the scaled length.
void ServicePause(milliseconds length);

// The stop request of the service: set once (a signal, a test), seen by the
// host and the dealer, and it cuts their pauses short.
class TStopRequest {
 public:
  // Safe from any thread (not from a signal handler).
  void Request();
  bool Requested() const;
  // Sleeps the scaled length, or less when a stop is requested meanwhile;
  // true when the stop was requested.
  bool Pause(milliseconds length) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool requested_ = false;
};

// The service's stop seen from inside an entity's run: the runner names its
// stop request for its thread, and the end of a queue row takes the stop
// there, between two rows of a batch, by throwing TStopBetweenRows. It is no
// std::exception, so that no row's handler takes it for a failure of the
// next row; the rows after it wait for the next start, as they were.
struct TStopBetweenRows {};
class TThreadStopScope {
 public:
  explicit TThreadStopScope(const TStopRequest* stop);
  ~TThreadStopScope();
  TThreadStopScope(const TThreadStopScope&) = delete;
  TThreadStopScope& operator=(const TThreadStopScope&) = delete;

 private:
  const TStopRequest* previous_;
};
// Whether the stop named for this thread was requested (false when none was).
bool ThreadStopRequested();

}  // namespace brulon
