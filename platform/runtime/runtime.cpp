#include "platform/runtime/runtime.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime {
namespace {

// A queue served by threads. Workers are fixed; the blocking pool starts a thread whenever no
// idle one is waiting, and lets threads go after a quiet spell.
class Pool {
 public:
  Pool(std::size_t fixed, bool grows) : m_fixed(fixed), m_grows(grows) {
    for (std::size_t i = 0; i < fixed; ++i) start_thread(false);
  }

  void push(std::function<void()> fn) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(fn));
    if (m_grows && m_idle < m_queue.size()) {
      start_thread(true);
    }
    lock.unlock();
    m_cv.notify_one();
  }

  std::size_t fixed() const { return m_fixed; }

 private:
  void start_thread(bool may_retire) {
    // Detached: the pools live as long as the process, and nothing joins them.
    std::thread([this, may_retire] { loop(may_retire); }).detach();
  }

  void loop(bool may_retire) {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      bool got = true;
      if (may_retire) {
        got = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_queue.empty(); });
      } else {
        m_cv.wait(lock, [this] { return !m_queue.empty(); });
      }
      --m_idle;
      if (!got) return;
      auto fn = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::size_t m_idle = 0;
  std::size_t m_fixed;
  bool m_grows;
};

Pool& workers() {
  static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()), false);
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool(0, true);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> fn) { workers().push(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking_pool().push(std::move(fn)); }
std::size_t worker_count() { return workers().fixed(); }

void Task::promise_type::unhandled_exception() noexcept {
  // A task must answer its call itself; an escaping exception is a bug, but it must not take the
  // whole program down with it.
  std::fputs("velko runtime: a task ended with an exception\n", stderr);
}

}  // namespace runtime
