// Runs one job at a fixed interval, each activation on a worker thread of its own.
//
// Activations fall on whole seconds: the next one is reckoned from the moment of the previous
// activation with its fraction of a second dropped, plus the interval; the first comes one interval
// after Start. A run that takes longer than the interval does not delay the next activation, so runs
// may overlap; the job must be safe for that.
//
// Thread-safety: Start and Stop may be called from any thread; the destructor stops the scheduler.
// Stop waits for the runs under way to end, so the job's captures must outlive Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace pelora::gateway {

class PollScheduler {
 public:
  PollScheduler() = default;
  ~PollScheduler();
  PollScheduler(const PollScheduler&) = delete;
  PollScheduler& operator=(const PollScheduler&) = delete;

  // Registers the job and starts the clock. Fails when the interval is below one second or the
  // scheduler already runs.
  Status Start(std::chrono::seconds interval, std::function<void()> job);

  // Stops further activations and waits for the runs under way. Idempotent.
  void Stop();

 private:
  void Tick(std::chrono::seconds interval);
  void Launch();

  std::function<void()> job_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  int running_ = 0;  // runs under way
  std::thread ticker_;
};

}  // namespace pelora::gateway
