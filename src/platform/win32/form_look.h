#pragma once
// What the windows show beyond their form descriptions: the forms hold point
// sizes only, while the windows were designed in pixels at 96 dots per inch,
// and the colours and anchors are the window layer's. The Qt layer sets the
// same values in its code; a test on Linux compares these with its widgets.
// No Windows header here, so that the comparison builds on Linux too.

#include <cstdint>
#include <span>
#include <string_view>

namespace torva::platform::win32 {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A component's font size in pixels at 96 dots per inch.
struct PixelSize {
  std::string_view component;
  int pixels = 0;
};

struct FormLook {
  int window_pixels = 0;                // the window's own font, which buttons use
  std::span<const PixelSize> pixel_sizes;  // components with a size of their own
  Rgb background;
  Rgb text;
  // Components that keep their distance from the lower right corner when
  // the window is resized; the others keep their place at the upper left.
  std::span<const std::string_view> anchored_lower_right;
  // Labels sized to their text rather than to their box in the form.
  bool labels_fit_text = false;

  constexpr int PixelsOf(std::string_view component) const {
    for (const PixelSize& size : pixel_sizes) {
      if (size.component == component) return size.pixels;
    }
    return window_pixels;
  }
  constexpr bool Anchored(std::string_view component) const {
    for (std::string_view name : anchored_lower_right) {
      if (name == component) return true;
    }
    return false;
  }
};

inline constexpr PixelSize kConversionPixelSizes[] = {
    {"CheckBox1", 13}, {"Label1", 16}, {"RTFLabel1", 16}};
inline constexpr std::string_view kConversionAnchored[] = {"Button1", "OkBtn", "OutBtn"};

// The conversion window in the suite's "Torva Blue" look.
inline constexpr FormLook kConversionLook{
    13, kConversionPixelSizes, {0xe9, 0xee, 0xf6}, {0x1b, 0x2a, 0x41}, kConversionAnchored, false};

inline constexpr PixelSize kSplashPixelSizes[] = {
    {"lbNameModulo", 19}, {"Label3", 13}, {"lbVersion", 13}, {"lbcopyR", 11}, {"Label5", 11}};

// The splash: white on the maker's blue.
inline constexpr FormLook kSplashLook{15, kSplashPixelSizes, {46, 92, 155}, {255, 255, 255}, {}, true};

}  // namespace torva::platform::win32
