#pragma once

namespace turnova::ui {

// A place in the window's client area, in twips (15 to a pixel at 96 dots per inch). Free of the
// window's and the engine's headers, so that the tools driving the window (which include X11's
// headers, whose None clashes with the engine's) see places as the window does.
struct Twips {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

constexpr int kTwipsPerPixel = 15;
constexpr int toPixels(int twips) { return twips / kTwipsPerPixel; }

// A place in pixels of the client area, as the window puts its controls.
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
constexpr PixelRect toPixels(const Twips& t) {
    return {toPixels(t.left), toPixels(t.top), toPixels(t.width), toPixels(t.height)};
}

}  // namespace turnova::ui
