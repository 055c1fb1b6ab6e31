#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/runtime/runtime.h"

namespace {

using namespace std::chrono_literals;

runtime::Task record_thread(std::promise<std::thread::id> out) {
  out.set_value(std::this_thread::get_id());
  co_return;
}

TEST(Runtime, TaskStartsOnAWorkerThreadNotTheCaller) {
  std::promise<std::thread::id> p;
  auto f = p.get_future();
  record_thread(std::move(p));
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

struct Seen {
  std::thread::id task_before, body, task_after;
};

runtime::Task hop(std::promise<Seen> out) {
  Seen s;
  s.task_before = std::this_thread::get_id();
  auto body = [&s] {
    s.body = std::this_thread::get_id();
    return 42;
  };
  auto r = co_await runtime::blocking(body);
  s.task_after = std::this_thread::get_id();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 42);
  out.set_value(s);
}

TEST(Runtime, BlockingBodyRunsOffTheWorkerAndTheTaskResumesWithItsValue) {
  std::promise<Seen> p;
  auto f = p.get_future();
  hop(std::move(p));
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  Seen s = f.get();
  EXPECT_NE(s.body, s.task_before);
  EXPECT_NE(s.body, std::this_thread::get_id());
}

runtime::Task failing(std::promise<std::string> out) {
  auto body = []() -> int { throw std::runtime_error("disk on fire"); };
  auto r = co_await runtime::blocking(body);
  out.set_value(r.ok() ? std::string("no failure") : r.error());
}

TEST(Runtime, AThrowingBlockingBodyIsReportedToItsTask) {
  std::promise<std::string> p;
  auto f = p.get_future();
  failing(std::move(p));
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get().find("disk on fire"), std::string::npos);
}

// Tasks waiting on blocking bodies must not hold worker threads: with far more waiting tasks than
// workers, a new task still runs while all of them wait.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

runtime::Task waiter(Gate* gate, std::atomic<int>* done) {
  auto body = [gate] { gate->wait(); };
  auto r = co_await runtime::blocking(body);
  EXPECT_TRUE(r.ok());
  done->fetch_add(1);
}

TEST(Runtime, WaitingTasksDoNotHoldWorkerThreads) {
  Gate gate;
  std::atomic<int> done{0};
  const int n = static_cast<int>(runtime::worker_count()) * 4;
  for (int i = 0; i < n; ++i) waiter(&gate, &done);
  std::promise<std::thread::id> p;
  auto f = p.get_future();
  record_thread(std::move(p));
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  gate.release();
  for (int i = 0; i < 1000 && done.load() < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), n);
}

runtime::Task captures(std::promise<std::string> out, std::string text) {
  auto body = [text] { return text + "!"; };
  auto r = co_await runtime::blocking(body);
  out.set_value(r.ok() ? r.value() : r.error());
}

// Captures that own memory must be freed exactly once (a sanitizer build catches a double free).
TEST(Runtime, ABodyWithOwningCapturesIsFreedOnce) {
  for (int i = 0; i < 50; ++i) {
    std::promise<std::string> p;
    auto f = p.get_future();
    captures(std::move(p), std::string(100, 'x'));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), std::string(100, 'x') + "!");
  }
}

TEST(Runtime, ManyTasksAllRunOnce) {
  constexpr int N = 2000;
  std::atomic<int> count{0};
  std::promise<void> all;
  auto f = all.get_future();
  for (int i = 0; i < N; ++i) {
    runtime::spawn([&] {
      if (count.fetch_add(1) + 1 == N) all.set_value();
    });
  }
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(count.load(), N);
}

}  // namespace
