#include "base/service_pauses.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace brulon {
namespace {

std::atomic<double> pause_scale{1.0};

}  // namespace

void SetServicePauseScale(double factor) { pause_scale = factor < 0 ? 0 : factor; }

milliseconds ScaledPause(milliseconds length) {
  return milliseconds(std::llround(static_cast<double>(length.count()) * pause_scale));
}

void ServicePause(milliseconds length) {
  milliseconds scaled = ScaledPause(length);
  if (scaled.count() > 0) std::this_thread::sleep_for(scaled);
}

namespace {
thread_local const TStopRequest* thread_stop = nullptr;
}  // namespace

TThreadStopScope::TThreadStopScope(const TStopRequest* stop) : previous_(thread_stop) { thread_stop = stop; }
TThreadStopScope::~TThreadStopScope() { thread_stop = previous_; }
bool ThreadStopRequested() { return thread_stop != nullptr && thread_stop->Requested(); }

void TStopRequest::Request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool TStopRequest::Requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool TStopRequest::Pause(milliseconds length) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, ScaledPause(length), [this] { return requested_; });
  return requested_;
}

}  // namespace brulon
