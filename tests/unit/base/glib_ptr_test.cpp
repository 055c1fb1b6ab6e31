#include "platform/base/glib_ptr.h"

#include <gtest/gtest.h>

namespace {

// Counts the references the pointer holds, independent of the holder's own one.
struct Probe {
  GObject* obj = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool freed = false;
  Probe() {
    g_object_weak_ref(
        obj, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &freed);
  }
  guint refs() const { return obj->ref_count; }
};

TEST(GObjectPtr, AdoptTakesOverTheCallersReferenceAndWrapAddsOne) {
  Probe p;
  {
    auto wrapped = velko::wrap_gobject(p.obj);
    EXPECT_EQ(p.refs(), 2u);
    auto copy = wrapped;
    EXPECT_EQ(p.refs(), 3u);
    auto moved = std::move(copy);
    EXPECT_EQ(p.refs(), 3u);
  }
  EXPECT_EQ(p.refs(), 1u);
  {
    auto adopted = velko::adopt_gobject(p.obj);
    EXPECT_EQ(p.refs(), 1u);
  }
  EXPECT_TRUE(p.freed);
}

TEST(GObjectPtr, ResetAndReleaseGiveTheReferenceUpOnce) {
  Probe p;
  auto a = velko::wrap_gobject(p.obj);
  a.reset();
  a.reset();
  EXPECT_FALSE(a);
  EXPECT_EQ(p.refs(), 1u);
  auto b = velko::wrap_gobject(p.obj);
  GObject* raw = b.release();
  EXPECT_EQ(p.refs(), 2u);
  g_object_unref(raw);
  g_object_unref(p.obj);
  EXPECT_TRUE(p.freed);
}

TEST(GErrorSlot, FreesWhatTheCallFilledIn) {
  velko::GErrorSlot e;
  EXPECT_FALSE(e);
  g_set_error_literal(e.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "gone");
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->message, "gone");
}

}  // namespace
