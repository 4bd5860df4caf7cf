/*
 * Captures an X11 window through GDK into a pixel buffer, and compares, measures and saves such
 * pictures. Capturing first goes through a one-time GDK initialisation; if that or the capture
 * fails, the result is a picture with no buffer, which the other methods accept. Pixel checks
 * share one row walker that stops as soon as its callback returns false. Comparisons demand equal
 * size and channel count before touching pixels, since both buffers are read with the same
 * offsets.
 */
#include "window_picture.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace qv::desktop_e2e {

// Takes over the caller's reference and drops it through the deleter, so the caller must not unref
// the pixbuf. Null is allowed and gives width and height 0.
Picture::Picture(GdkPixbuf* pixbuf) : m_pixbuf(pixbuf, [](GdkPixbuf* p) { if (p) g_object_unref(p); }) { }

int Picture::width() const { return m_pixbuf ? gdk_pixbuf_get_width(m_pixbuf.get()) : 0; }
int Picture::height() const { return m_pixbuf ? gdk_pixbuf_get_height(m_pixbuf.get()) : 0; }

namespace {

// Row by row: rows may be padded beyond their pixels.
template<typename Fn>
bool each_row(const GdkPixbuf* p, Fn&& fn)
{
    const guchar* pixels = gdk_pixbuf_read_pixels(p);
    int stride = gdk_pixbuf_get_rowstride(p);
    // Padding bytes are left out, as they hold no pixels and could make equal pictures differ: 3
    // pixels of 3 channels give 9 bytes even if the stride is 12.
    size_t row_bytes = static_cast<size_t>(gdk_pixbuf_get_width(p)) * static_cast<size_t>(gdk_pixbuf_get_n_channels(p));
    for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
        if (!fn(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), row_bytes))
            return false;
    return true;
}

} // namespace

size_t Picture::count_colour(unsigned char r, unsigned char g, unsigned char b) const
{
    if (!m_pixbuf)
        return 0;
    size_t channels = static_cast<size_t>(gdk_pixbuf_get_n_channels(m_pixbuf.get()));
    size_t n = 0;
    each_row(m_pixbuf.get(), [&](const guchar* row, size_t bytes) {
        // Steps by whole pixels and compares the first three channels, so an alpha channel is
        // ignored.
        for (size_t i = 0; i + 2 < bytes; i += channels)
            n += row[i] == r && row[i + 1] == g && row[i + 2] == b;
        return true;
    });
    return n;
}

// Compares each pixel, alpha included, with the top left one. No picture counts as uniform.
bool Picture::uniform() const
{
    if (!m_pixbuf)
        return true;
    const GdkPixbuf* p = m_pixbuf.get();
    size_t channels = static_cast<size_t>(gdk_pixbuf_get_n_channels(p));
    const guchar* first = gdk_pixbuf_read_pixels(p);
    return each_row(p, [&](const guchar* row, size_t bytes) {
        for (size_t i = 0; i < bytes; i += channels)
            if (std::memcmp(row + i, first, channels) != 0)
                return false;
        return true;
    });
}

// Two empty pictures are not the same: a missing capture never matches.
bool Picture::same_as(const Picture& other) const
{
    if (empty() || other.empty() || width() != other.width() || height() != other.height() ||
        gdk_pixbuf_get_n_channels(m_pixbuf.get()) != gdk_pixbuf_get_n_channels(other.m_pixbuf.get()))
        return false;
    const GdkPixbuf* b = other.m_pixbuf.get();
    const guchar* other_pixels = gdk_pixbuf_read_pixels(b);
    int other_stride = gdk_pixbuf_get_rowstride(b);
    // Stays in step with the other picture only because rows are visited once each, from the top.
    int y = 0;
    return each_row(m_pixbuf.get(), [&](const guchar* row, size_t bytes) {
        return std::memcmp(row, other_pixels + static_cast<size_t>(y++) * static_cast<size_t>(other_stride), bytes) == 0;
    });
}

bool Picture::differs_only_in_spot(const Picture& other, int spot_width, int spot_height) const
{
    if (empty() || other.empty() || width() != other.width() || height() != other.height() ||
        gdk_pixbuf_get_n_channels(m_pixbuf.get()) != gdk_pixbuf_get_n_channels(other.m_pixbuf.get()))
        return false;
    const GdkPixbuf* b = other.m_pixbuf.get();
    const guchar* other_pixels = gdk_pixbuf_read_pixels(b);
    int other_stride = gdk_pixbuf_get_rowstride(b);
    size_t channels = static_cast<size_t>(gdk_pixbuf_get_n_channels(m_pixbuf.get()));
    // Start values lie outside the picture, so the first differing pixel replaces them all; bottom
    // stays -1 if none differs.
    int left = width(), right = -1, top = height(), bottom = -1, y = 0;
    each_row(m_pixbuf.get(), [&](const guchar* row, size_t bytes) {
        const guchar* theirs = other_pixels + static_cast<size_t>(y) * static_cast<size_t>(other_stride);
        if (std::memcmp(row, theirs, bytes) != 0) {
            for (size_t i = 0; i < bytes; i += channels)
                if (std::memcmp(row + i, theirs + i, channels) != 0) {
                    int x = static_cast<int>(i / channels);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            top = std::min(top, y);
            bottom = y;
        }
        ++y;
        return true;
    });
    // Identical pictures give false. Differences in columns 10 to 12 give 12 - 10 = 2, which fits
    // a spot 3 wide but not one 2 wide.
    return bottom >= 0 && right - left < spot_width && bottom - top < spot_height;
}

// Returns an empty string on success, otherwise the reason.
std::string Picture::save_png(const std::filesystem::path& file) const
{
    if (!m_pixbuf)
        return "no picture";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(m_pixbuf.get(), file.c_str(), "png", &error, nullptr)) {
        std::string text = error ? error->message : "gdk_pixbuf_save failed";
        g_clear_error(&error);
        return text;
    }
    return {};
}

bool pictures_available()
{
    static bool available = [] {
        // Must precede gdk_init_check, which picks the backend; the X11 calls below need an X11
        // display.
        gdk_set_allowed_backends("x11");
        return gdk_init_check(nullptr, nullptr) != FALSE;
    }();
    return available;
}

Picture take_picture(unsigned long window)
{
    if (!pictures_available())
        return {};
    GdkDisplay* display = gdk_display_get_default();
    // A window that vanished meanwhile is an X error, not a reason to end the test program.
    gdk_x11_display_error_trap_push(display);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window);
    GdkPixbuf* pixbuf = nullptr;
    if (foreign) {
        // May yield null, which becomes an empty picture.
        pixbuf = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign), gdk_window_get_height(foreign));
        g_object_unref(foreign);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return Picture(pixbuf);
}

} // namespace qv::desktop_e2e
