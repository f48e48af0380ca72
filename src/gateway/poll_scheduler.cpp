/*
 * A ticker thread sleeps on wake_ until the next activation or until stopping_ is set, and it
 * launches each run on a detached thread counted in running_; mutex_ guards this state, and Stop
 * ends the ticker before it waits for running_ to reach zero.
 */
#include "gateway/poll_scheduler.h"

#include <string>

namespace pelora::gateway {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point NextActivation(Clock::time_point from, std::chrono::seconds interval) {
  // From 10:00:05.7 with a 3 s interval, the next activation is 10:00:08.
  return std::chrono::floor<std::chrono::seconds>(from) + interval;
}

}  // namespace

PollScheduler::~PollScheduler() { Stop(); }

Status PollScheduler::Start(std::chrono::seconds interval, std::function<void()> job) {
  if (interval < std::chrono::seconds(1))
    return Fail("invalid interval " + std::to_string(interval.count()) + "s: must be at least 1 second");
  if (!job) return Fail("no job to schedule");
  std::lock_guard lock(mutex_);
  if (started_) return Fail("the scheduler already runs");
  started_ = true;
  job_ = std::move(job);
  ticker_ = std::thread([this, interval] { Tick(interval); });
  return {};
}

void PollScheduler::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  std::thread ticker = std::move(ticker_);
  // The lock is released before joining, since Tick must retake mutex_ to see stopping_ and
  // return.
  lock.unlock();
  if (ticker.joinable()) ticker.join();
  lock.lock();
  wake_.wait(lock, [this] { return running_ == 0; });
}

void PollScheduler::Tick(std::chrono::seconds interval) {
  std::unique_lock lock(mutex_);
  Clock::time_point next = NextActivation(Clock::now(), interval);
  while (true) {
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    if (Clock::now() < next) continue;  // woken early by the clock; wait on
    Launch();
    next = NextActivation(Clock::now(), interval);
  }
}

// Called with mutex_ held.
void PollScheduler::Launch() {
  // The run is counted before its thread starts, so Stop cannot see zero while a run is pending.
  ++running_;
  std::thread([this] {
    job_();
    std::lock_guard lock(mutex_);
    --running_;
    wake_.notify_all();
  }).detach();
}

}  // namespace pelora::gateway
