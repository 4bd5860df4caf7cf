#pragma once
// Pictures of another program's window, taken the way a screenshot tool does: the window's
// pixels as the X server holds them, kept as an image that can be compared and saved as PNG.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct _GdkPixbuf;

namespace qv::desktop_e2e {

class Picture {
public:
    Picture() = default;
    explicit Picture(_GdkPixbuf* pixbuf);

    bool empty() const { return !m_pixbuf; }
    int width() const;
    int height() const;
    // Every pixel the same colour (nothing drawn yet, or a blank page).
    bool uniform() const;
    bool same_as(const Picture& other) const;
    // Whether the two differ, and only inside a spot of at most `width` x `height` pixels (what
    // a blinking caret changes).
    bool differs_only_in_spot(const Picture& other, int width, int height) const;
    // Pixels of exactly this colour (a drawn QR code's modules are pure black and white).
    size_t count_colour(unsigned char r, unsigned char g, unsigned char b) const;
    // Empty text on success, else why it failed.
    std::string save_png(const std::filesystem::path& file) const;

private:
    std::shared_ptr<_GdkPixbuf> m_pixbuf;
};

// Opens the display for pictures once per test program; false without a display.
bool pictures_available();
// The window's current picture; empty when it cannot be read (e.g. it is gone).
Picture take_picture(unsigned long window);

} // namespace qv::desktop_e2e
