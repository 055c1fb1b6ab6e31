// The async runtime: a fixed set of worker threads for command tasks and a separate, growing pool
// for blocking bodies. Tasks are C++20 coroutines; a task that awaits a blocking body gives its
// worker thread back while it waits and resumes on a worker afterwards. Nothing waits for or
// cancels tasks. Started lazily on first use, so no thread exists before the first task.
//
//   runtime::Task my_command(shell::Invoke call) {        // starts on a worker thread
//     auto body = [path] { return slow(path); };
//     auto r = co_await runtime::blocking(body);  // body runs on the blocking pool
//     if (!r) call.reply.error(r.error()); ...
//   }
//   my_command(std::move(call));  // fire and forget
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/base/result.h"

namespace runtime {

// Queues fn on a worker thread.
void spawn(std::function<void()> fn);
// Queues fn on the blocking pool.
void spawn_blocking(std::function<void()> fn);
// Number of worker threads (fixed once started).
std::size_t worker_count();

// A fire-and-forget coroutine: it starts on a worker thread and frees itself when it ends.
// Write task functions with by-value parameters (never capturing lambdas), so the coroutine
// frame owns everything it uses.
class Task {
 public:
  struct promise_type {
    Task get_return_object() noexcept { return {}; }
    auto initial_suspend() noexcept {
      struct ToWorker {
        bool await_ready() noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
          spawn([h] { h.resume(); });
        }
        void await_resume() noexcept {}
      };
      return ToWorker{};
    }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };
};

namespace detail {
// The awaiter is trivially destructible and keeps its state on the heap, freed when the task
// takes the result: GCC 12 may destroy temporaries of a co_await expression twice, which must
// not free anything twice.
template <class R>
struct BlockingState {
  using Out = std::conditional_t<std::is_void_v<R>, velko::Status, velko::Result<R, std::string>>;
  std::function<R()> body;
  std::optional<Out> out;
};

template <class R>
struct BlockingAwaiter {
  using Out = typename BlockingState<R>::Out;
  BlockingState<R>* state;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    BlockingState<R>* s = state;
    spawn_blocking([s, h] {
      try {
        if constexpr (std::is_void_v<R>) {
          s->body();
          s->out.emplace();
        } else {
          s->out.emplace(s->body());
        }
      } catch (const std::exception& e) {
        s->out.emplace(velko::err(std::string("blocking task failed: ") + e.what()));
      } catch (...) {
        s->out.emplace(velko::err(std::string("blocking task failed")));
      }
      s->body = nullptr;  // the body's captures go here, on the pool, exactly once
      spawn([h] { h.resume(); });
    });
  }
  Out await_resume() {
    Out result = std::move(*state->out);
    delete state;
    state = nullptr;
    return result;
  }
};
static_assert(std::is_trivially_destructible_v<BlockingAwaiter<int>>);
}  // namespace detail

// co_await blocking(fn): runs a copy of fn on the blocking pool; gives its value, or the
// failure's text when fn threw. fn must be a named object: GCC 12 destroys a capturing lambda
// written inside a co_await expression twice, so temporaries are refused at compile time.
template <class F>
auto blocking(F& fn) {
  using R = std::invoke_result_t<F&>;
  auto* state = new detail::BlockingState<R>{std::function<R()>(fn), std::nullopt};
  return detail::BlockingAwaiter<R>{state};
}
template <class F>
auto blocking(F&& fn) = delete;

}  // namespace runtime
