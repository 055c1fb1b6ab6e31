// Build tool: decodes a PNG into straight RGBA bytes, rows top to bottom, for the default window
// icon. Fails unless the picture has exactly the expected size.
//
//   velko_icon_rgba INPUT.png WIDTH HEIGHT OUTPUT
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/glib_ptr.h"

namespace {

using PixbufPtr = velko::GObjectPtr<GdkPixbuf>;

int fail(const std::string& message) {
  std::fprintf(stderr, "velko_icon_rgba: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: velko_icon_rgba INPUT.png WIDTH HEIGHT OUTPUT");
  const int want_w = std::atoi(argv[2]);
  const int want_h = std::atoi(argv[3]);

  velko::GErrorSlot error;
  PixbufPtr loaded = velko::adopt_gobject(gdk_pixbuf_new_from_file(argv[1], error.out()));
  if (!loaded) return fail(std::string(argv[1]) + ": " + (error ? error->message : "unreadable"));
  if (gdk_pixbuf_get_colorspace(loaded.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(loaded.get()) != 8) {
    return fail(std::string(argv[1]) + ": not 8-bit RGB");
  }
  const int w = gdk_pixbuf_get_width(loaded.get());
  const int h = gdk_pixbuf_get_height(loaded.get());
  if (w != want_w || h != want_h) {
    return fail(std::string(argv[1]) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                ", expected " + argv[2] + "x" + argv[3]);
  }
  // Pictures without an alpha channel get an opaque one; the pixel layout is then always RGBA.
  PixbufPtr rgba = velko::adopt_gobject(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!rgba) return fail("out of memory");

  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  std::vector<char> out;
  out.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guint8* p = row + x * 4;
      // A fully transparent pixel carries no colour, whatever the file stored there.
      const bool clear = p[3] == 0;
      out.push_back(static_cast<char>(clear ? 0 : p[0]));
      out.push_back(static_cast<char>(clear ? 0 : p[1]));
      out.push_back(static_cast<char>(clear ? 0 : p[2]));
      out.push_back(static_cast<char>(p[3]));
    }
  }
  std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file.flush()) return fail(std::string(argv[4]) + ": cannot write");
  return 0;
}
