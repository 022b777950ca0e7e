#include "platform/win32/form_controls.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/win32/win32_text.h"

namespace torva::platform::win32 {

namespace {

bool IsFrame(const FormComponent& component) { return component.class_name == "QFrame"; }
bool IsLabel(const FormComponent& component) { return component.class_name == "QLabel"; }
bool IsButton(const FormComponent& component) { return component.class_name == "QPushButton"; }
bool IsCheckBox(const FormComponent& component) { return component.class_name == "QCheckBox"; }

std::wstring Ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// Room a push button keeps on each side of its text, at 96 dots per inch.
constexpr int kButtonTextMargin = 6;

// Whether two places share a row.
bool SameRow(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }

// The size of a control's text in the font it draws it with.
SIZE TextSize(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT extent{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), length, &extent, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return {extent.right, extent.bottom};
}

}  // namespace

std::wstring WindowText(std::u16string_view text) {
  std::wstring wide;
  for (char16_t c : text) {
    if (c == u'\n') wide.push_back(L'\r');
    wide.push_back(static_cast<wchar_t>(c));
  }
  return wide;
}

HFONT CreatePixelFont(std::string_view family, int pixels) {
  // A negative height asks for the character height rather than the cell's.
  return CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Ascii(family).c_str());
}

FormControls::FormControls(const FormTable& table, const FormLook& look)
    : table_(table),
      look_(look),
      background_(CreateSolidBrush(RGB(look.background.red, look.background.green, look.background.blue))) {}

FormControls::~FormControls() {
  // The controls go with their window; fonts and brush are ours.
  for (const Created& created : controls_) {
    if (IsWindow(created.control)) SendMessageW(created.control, WM_SETFONT, 0, FALSE);
  }
  ReleaseFonts();
  DeleteObject(background_);
}

void FormControls::ReleaseFonts() {
  for (auto& [key, font] : fonts_) DeleteObject(font);
  fonts_.clear();
}

void FormControls::Create(HWND window) {
  window_ = window;
  dpi_ = WindowDpi(window);
  // The order of creation is the order the Tab key follows: first the
  // form's tab order, then everything else.
  std::vector<const FormComponent*> order;
  for (std::string_view name : table_.tab_order) {
    if (const FormComponent* component = table_.Find(name)) order.push_back(component);
  }
  for (const FormComponent& component : table_.components) {
    bool listed = false;
    for (const FormComponent* c : order) listed = listed || c == &component;
    if (!listed) order.push_back(&component);
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = 100;
  for (const FormComponent* component : order) {
    ++id;
    if (IsFrame(*component) || !component->picture.empty()) continue;  // drawn by the window
    const wchar_t* window_class = WC_STATICW;
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (IsLabel(*component)) {
      // The form breaks its lines itself: a font a little wider than the
      // designed one must not break them again.
      style |= SS_NOPREFIX | SS_LEFTNOWORDWRAP;
    } else if (component->class_name == "QPushButton") {
      window_class = WC_BUTTONW;
      style |= BS_PUSHBUTTON | WS_TABSTOP;
    } else if (component->class_name == "QCheckBox") {
      window_class = WC_BUTTONW;
      style |= BS_AUTOCHECKBOX | WS_TABSTOP;
    } else if (component->class_name == "QProgressBar") {
      window_class = PROGRESS_CLASSW;
    }
    HWND control = CreateWindowExW(0, window_class, WindowText(component->text).c_str(), style, 0, 0, 0, 0,
                                   window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (component->checked) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    controls_.push_back({component, control});
  }
  Layout();
}

POINT FormControls::Origin(const FormComponent& component) const {
  POINT origin{component.geometry.x, component.geometry.y};
  for (const FormComponent* parent = table_.Find(component.parent); parent != nullptr;
       parent = table_.Find(parent->parent)) {
    origin.x += parent->geometry.x;
    origin.y += parent->geometry.y;
  }
  return origin;
}

SIZE FormControls::DesignedClientSize() const {
  return {ScaleToDpi(table_.geometry.width, dpi_), ScaleToDpi(table_.geometry.height, dpi_)};
}

RECT FormControls::Place(std::string_view name) const {
  const FormComponent* component = table_.Find(name);
  if (component == nullptr) return {};
  const POINT origin = Origin(*component);
  RECT place{ScaleToDpi(origin.x, dpi_), ScaleToDpi(origin.y, dpi_),
             ScaleToDpi(origin.x + component->geometry.width, dpi_),
             ScaleToDpi(origin.y + component->geometry.height, dpi_)};
  if (look_.Anchored(name) && window_ != nullptr) {
    RECT client{};
    GetClientRect(window_, &client);
    const SIZE designed = DesignedClientSize();
    OffsetRect(&place, client.right - designed.cx, client.bottom - designed.cy);
  }
  return place;
}

HFONT FormControls::FontFor(const FormComponent& component) {
  const std::string_view family = component.font_family.empty() ? table_.font_family : component.font_family;
  const int pixels = ScaleToDpi(look_.PixelsOf(component.name), dpi_);
  const std::wstring key = Ascii(family) + L"/" + std::to_wstring(pixels);
  auto found = fonts_.find(key);
  if (found != fonts_.end()) return found->second;
  HFONT font = CreatePixelFont(family, pixels);
  fonts_.emplace(key, font);
  return font;
}

void FormControls::Layout() {
  if (window_ == nullptr) return;
  const UINT dpi = WindowDpi(window_);
  std::map<std::wstring, HFONT> old_fonts;
  if (dpi != dpi_) {
    old_fonts.swap(fonts_);  // released once no control uses them
    dpi_ = dpi;
  }
  // The form's places at this size, each wide enough for its text in the
  // font it has at this size: fonts do not grow exactly with the dots per
  // inch, and a substitute font runs wider than the designed one.
  std::vector<RECT> places;
  for (const Created& created : controls_) {
    SendMessageW(created.control, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*created.component)), FALSE);
    RECT place = Place(created.component->name);
    const int needed = NeededWidth(created);
    if (needed > place.right - place.left) {
      if (look_.Anchored(created.component->name)) {
        place.left = place.right - needed;
      } else {
        place.right = place.left + needed;
      }
    }
    places.push_back(place);
  }
  KeepAnchoredApart(places);
  for (size_t i = 0; i < controls_.size(); ++i) {
    const RECT& place = places[i];
    SetWindowPos(controls_[i].control, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (IsLabel(*controls_[i].component)) FitToText(controls_[i]);
  }
  for (auto& [key, font] : old_fonts) DeleteObject(font);
  InvalidateRect(window_, nullptr, TRUE);
}

int FormControls::NeededWidth(const Created& created) const {
  const FormComponent& component = *created.component;
  if (IsButton(component)) return TextSize(created.control).cx + 2 * ScaleToDpi(kButtonTextMargin, dpi_);
  if (!IsCheckBox(component)) return 0;
  // The check box knows the room its box, the gap and the text take;
  // without version 6 of the common controls, its box and gap take about 18
  // pixels at 96 dots per inch.
  SIZE ideal{0, 0};
  if (SendMessageW(created.control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) && ideal.cx > 0) {
    return ideal.cx;
  }
  return ScaleToDpi(18, dpi_) + TextSize(created.control).cx;
}

void FormControls::KeepAnchoredApart(std::vector<RECT>& places) const {
  // An anchored control that grew to the left pushes the anchored ones on
  // its left in the same row, which keep the form's gap to it; from the
  // right to the left, so that a push passes on.
  std::vector<size_t> anchored;
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (look_.Anchored(controls_[i].component->name)) anchored.push_back(i);
  }
  std::sort(anchored.begin(), anchored.end(), [&](size_t a, size_t b) { return places[a].right > places[b].right; });
  for (size_t i = 0; i < anchored.size(); ++i) {
    const RECT& right = places[anchored[i]];
    const RECT designed_right = Place(controls_[anchored[i]].component->name);
    for (size_t j = i + 1; j < anchored.size(); ++j) {
      RECT& left = places[anchored[j]];
      if (!SameRow(left, right)) continue;
      const RECT designed_left = Place(controls_[anchored[j]].component->name);
      const LONG limit = right.left - std::max<LONG>(0, designed_right.left - designed_left.right);
      if (left.right > limit) OffsetRect(&left, limit - left.right, 0);
    }
  }
}

void FormControls::FitToText(const Created& label) {
  const int length = GetWindowTextLengthW(label.control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(label.control, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  HDC dc = GetDC(label.control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label.control, WM_GETFONT, 0, 0)));
  RECT extent{0, 0, 0, 0};
  if (text.empty()) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    extent.bottom = metrics.tmHeight;
  } else {
    DrawTextW(dc, text.c_str(), length, &extent, DT_CALCRECT | DT_NOPREFIX);
  }
  SelectObject(dc, previous);
  ReleaseDC(label.control, dc);
  // The last glyph may reach a pixel or two past its advance. A label boxed
  // by its form keeps at least its box, and grows where its text needs more.
  const int overhang = ScaleToDpi(2, dpi_);
  SIZE size{extent.right + overhang, extent.bottom};
  if (!look_.labels_fit_text) {
    RECT box{};
    GetWindowRect(label.control, &box);
    size.cx = std::max<LONG>(size.cx, box.right - box.left);
    size.cy = std::max<LONG>(size.cy, box.bottom - box.top);
  }
  SetWindowPos(label.control, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND FormControls::Control(std::string_view name) const {
  for (const Created& created : controls_) {
    if (created.component->name == name) return created.control;
  }
  return nullptr;
}

void FormControls::SetText(std::string_view name, const std::u16string& text) {
  for (const Created& created : controls_) {
    if (created.component->name != name) continue;
    SetWindowTextW(created.control, WindowText(text).c_str());
    if (IsLabel(*created.component)) FitToText(created);
    InvalidateRect(window_, nullptr, TRUE);
  }
}

std::u16string FormControls::Text(std::string_view name) const {
  HWND control = Control(name);
  if (control == nullptr) return {};
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  std::u16string plain;
  for (wchar_t c : text) {
    if (c != L'\r') plain.push_back(static_cast<char16_t>(c));
  }
  return plain;
}

}  // namespace torva::platform::win32
