// Errors as values: a small expected-like result used across all layers. No exceptions cross
// layer boundaries; a failing operation returns Err with a display text (or a small kind).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velko {

template <class E>
struct Err {
  E value;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* e) { return Err<std::string>{e}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  requires std::is_constructible_v<E, U&&> Result(Err<U> e)
      : m_v(std::in_place_index<1>, E(std::move(e.value))) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & {
    assert(ok());
    return std::get<0>(m_v);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(m_v);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(m_v));
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(m_v);
  }
  E&& take_error() {
    assert(!ok());
    return std::get<1>(std::move(m_v));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T value_or(T other) const& { return ok() ? std::get<0>(m_v) : std::move(other); }

 private:
  std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
  requires std::is_constructible_v<E, U&&> Result(Err<U> e) : m_e(E(std::move(e.value))) {}

  bool ok() const { return !m_e.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    assert(!ok());
    return *m_e;
  }

 private:
  std::optional<E> m_e;
};

using Status = Result<void, std::string>;

}  // namespace velko
