// A block of counters in a shared memory file, used by the lock contention test and its worker
// processes to see whether two processes were ever inside the critical section at once.
#pragma once

#include <atomic>

struct SharedCounter {
  std::atomic<int> ready{0};
  std::atomic<int> go{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  std::atomic<int> busy{0};
  std::atomic<int> abandoned{0};
  std::atomic<int> round{0};
  std::atomic<int> finished{0};
};
static_assert(std::atomic<int>::is_always_lock_free);
