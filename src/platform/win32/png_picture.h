#pragma once
// A PNG picture carried in the program's resources, drawn with its alpha
// channel over whatever the window painted below it (GDI+).

#include <windows.h>

#include <memory>

namespace torva::platform::win32 {

class PngPicture {
 public:
  // The RCDATA resource of that name in the program; an empty picture if it
  // is missing or unreadable.
  explicit PngPicture(const wchar_t* resource_name);
  ~PngPicture();
  PngPicture(const PngPicture&) = delete;
  PngPicture& operator=(const PngPicture&) = delete;

  bool Loaded() const;
  SIZE Size() const;
  // Draws the picture at `place`, scaled to its size, cut to `clip`.
  void Draw(HDC dc, const RECT& place, const RECT& clip) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace torva::platform::win32
