// Owning pointers for GLib and GObject handles. GObjectPtr keeps adopting a reference that the
// caller already owns (adopt_gobject) apart from taking a new one (wrap_gobject); the unique
// pointers free plain GLib allocations. Header only; thread rules are those of the object held.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velko {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}
  GObjectPtr(const GObjectPtr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) g_object_ref(m_ptr);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~GObjectPtr() {
    if (m_ptr) g_object_unref(m_ptr);
  }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // Gives up ownership of the reference without dropping it.
  T* release() { return std::exchange(m_ptr, nullptr); }
  void reset() {
    if (T* p = std::exchange(m_ptr, nullptr)) g_object_unref(p);
  }

 private:
  template <class U>
  friend GObjectPtr<U> adopt_gobject(U* ptr);
  struct Adopt {};
  GObjectPtr(T* ptr, Adopt) : m_ptr(ptr) {}
  T* m_ptr = nullptr;
};

// Takes over a reference the caller owns (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt_gobject(T* ptr) {
  return GObjectPtr<T>(ptr, typename GObjectPtr<T>::Adopt{});
}

// Adds a reference of its own to an object somebody else owns (a "transfer none" value).
template <class T>
GObjectPtr<T> wrap_gobject(T* ptr) {
  if (ptr) g_object_ref(ptr);
  return adopt_gobject(ptr);
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GCharFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GHashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// A list that owns its GObject elements as well as its links.
struct GObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GCharFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

// Collects a GError out-parameter: `GErrorSlot e; call(..., e.out()); if (e) ... e->message`.
class GErrorSlot {
 public:
  GError** out() { return &m_raw; }
  ~GErrorSlot() {
    if (m_raw) g_error_free(m_raw);
  }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  explicit operator bool() const { return m_raw != nullptr; }
  const GError* operator->() const { return m_raw; }
  const GError* get() const { return m_raw; }

 private:
  GError* m_raw = nullptr;
};

}  // namespace velko
