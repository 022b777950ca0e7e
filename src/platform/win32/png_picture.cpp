/*
 * Loads a PNG from one of the program's RCDATA resources into a GDI+ bitmap and draws it scaled
 * and clipped. The constructor starts GDI+, copies the resource bytes into movable global memory,
 * wraps them in a stream and decodes it. When any step fails, the bitmap stays null: Loaded is
 * false, Size is 0 by 0 and Draw does nothing. The destructor deletes the bitmap before releasing
 * its stream and shuts GDI+ down last, since the bitmap needs both.
 */
#include "platform/win32/png_picture.h"

#include <objidl.h>
#include <gdiplus.h>

namespace torva::platform::win32 {

struct PngPicture::State {
  ULONG_PTR token = 0;
  IStream* stream = nullptr;
  Gdiplus::Bitmap* bitmap = nullptr;
};

PngPicture::PngPicture(const wchar_t* resource_name) : state_(std::make_unique<State>()) {
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&state_->token, &input, nullptr) != Gdiplus::Ok) {
    // A zero token tells the destructor that there is no GDI+ to shut down.
    state_->token = 0;
    return;
  }
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, resource_name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return;
  const DWORD size = SizeofResource(module, found);
  const void* bytes = LockResource(LoadResource(module, found));
  if (bytes == nullptr || size == 0) return;
  // GDI+ reads the picture from a stream for as long as the bitmap lives.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (copy == nullptr) return;
  CopyMemory(GlobalLock(copy), bytes, size);
  GlobalUnlock(copy);
  // With TRUE, releasing the stream frees the copy; if no stream was made, the copy is freed here.
  if (FAILED(CreateStreamOnHGlobal(copy, TRUE, &state_->stream))) {
    GlobalFree(copy);
    return;
  }
  state_->bitmap = Gdiplus::Bitmap::FromStream(state_->stream);
  // FromStream can return a bitmap that failed to decode; it is deleted so that Loaded reports
  // only a usable picture.
  if (state_->bitmap != nullptr && state_->bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete state_->bitmap;
    state_->bitmap = nullptr;
  }
}

PngPicture::~PngPicture() {
  delete state_->bitmap;
  if (state_->stream != nullptr) state_->stream->Release();
  if (state_->token != 0) Gdiplus::GdiplusShutdown(state_->token);
}

bool PngPicture::Loaded() const { return state_->bitmap != nullptr; }

SIZE PngPicture::Size() const {
  if (!Loaded()) return {0, 0};
  return {static_cast<LONG>(state_->bitmap->GetWidth()), static_cast<LONG>(state_->bitmap->GetHeight())};
}

void PngPicture::Draw(HDC dc, const RECT& place, const RECT& clip) const {
  if (!Loaded()) return;
  Gdiplus::Graphics graphics(dc);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetClip(Gdiplus::Rect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top));
  graphics.DrawImage(state_->bitmap, Gdiplus::Rect(place.left, place.top, place.right - place.left,
                                                   place.bottom - place.top));
}

}  // namespace torva::platform::win32
