/*
 * Runs dealer work on tracked threads and hands back what each one leaves. Start stores a worker
 * in a mutex-guarded list and launches its body, which fills the outcome and then raises an atomic
 * flag. Reap collects flagged workers without waiting for the rest, while JoinAll waits for all of
 * them. The two Execute methods are bodies of work, one for an entity's process run and one for a
 * report request, and both report through the outcome.
 */
#include "service/worker_threads.h"

#include <atomic>

#include "service/process_entity.h"
#include "base/service_pauses.h"

namespace brulon {

struct TWorkerThreads::Worker {
  std::thread thread;
  std::atomic<bool> ended{false};
  TWorkerOutcome outcome;  // written by the thread only, read after join
};

TWorkerThreads::TWorkerThreads() = default;
TWorkerThreads::~TWorkerThreads() { JoinAll(); }

void TWorkerThreads::Start(TWorkerOutcome outcome, Body body) {
  auto worker = std::make_unique<Worker>();
  worker->outcome = std::move(outcome);
  // The list owns the worker, so the thread gets a raw pointer. It stays valid when the vector
  // grows, because only the unique_ptr moves, and the worker is freed only after its join.
  Worker* raw = worker.get();
  {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
  }
  raw->thread = std::thread([raw, body = std::move(body)] {
    try {
      body(raw->outcome);
    } catch (...) {
      // The body reports what it knows in the outcome; nothing else to do.
    }
    // Set last, after the outcome is complete and also after an exception, so a later join is
    // brief.
    raw->ended = true;
  });
}

int TWorkerThreads::Live() {
  std::lock_guard lock(mutex_);
  int live = 0;
  for (const auto& worker : workers_) live += worker->ended ? 0 : 1;
  return live;
}

std::vector<TWorkerOutcome> TWorkerThreads::Reap() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // Workers are moved out under the lock but joined after it is released, so a join never
      // blocks Start or Live.
      if ((*it)->ended && (*it)->thread.joinable()) {
        ended.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<TWorkerOutcome> outcomes;
  for (auto& worker : ended) {
    worker->thread.join();
    outcomes.push_back(std::move(worker->outcome));
  }
  return outcomes;
}

std::vector<TWorkerOutcome> TWorkerThreads::JoinAll() {
  std::vector<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list, so a second call, such as the destructor's, gets no worker twice.
    all.swap(workers_);
  }
  std::vector<TWorkerOutcome> outcomes;
  for (auto& worker : all) {
    if (worker->thread.joinable()) worker->thread.join();
    outcomes.push_back(std::move(worker->outcome));
  }
  return outcomes;
}

void TThreadEntityAllProcess::Execute(TWorkerOutcome& outcome) {
  bool normal_return = true;
  {
    // The inner scope destroys the runner before the closing pause begins.
    TProcessEntity runner(ZRKUserSesionParams, config_, table_);
    runner.HoldClaim(outcome.run_id);
    runner.StopWhen(stop_);
    try {
      runner.ExecuteEntity();
    } catch (...) {
      // The runner has logged what went wrong and keeps the message for the
      // entity row; the run of this cycle ends here.
      normal_return = false;
    }
    runner.Stop();  // the idle state, also after an exception
    outcome.released = runner.Released();
    // An empty id from the runner must not erase the claim id the outcome came in with.
    if (!runner.RunId().empty()) outcome.run_id = runner.RunId();
    outcome.message = runner.StartFailure();
  }
  if (normal_return) ServicePause(kRunEndPause);
}

void TThreadEntityReports::Execute(TWorkerOutcome& outcome) {
  auto missing = [this] { return EntityDB.empty() || EntityId.empty() || ReportId.empty(); };
  if (missing()) {
    ServicePause(kReportIdsPause);
    if (missing()) {
      outcome.message = "Error: EntityDatabase, EntityId, ReportId";
      return;
    }
  }
  TReportOutcome result = run_(EntityDB, EntityId, ReportId);
  // A failure returns with ran still false and skips the closing pause.
  if (!result.failure.empty()) {
    outcome.message = std::move(result.failure);
    outcome.retry = result.retry;
    return;
  }
  outcome.ran = true;
  ServicePause(kRunEndPause);
}

}  // namespace brulon
