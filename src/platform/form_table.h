#pragma once
// A window's components as its form description (resources/forms/*.ui)
// gives them, generated into C++ at build time (cmake/form_table.cmake), so
// that a window layer without the toolkit's form loader still draws what the
// form says: a change to a form changes every window layer.

#include <cstddef>
#include <span>
#include <string_view>

namespace torva::platform {

struct FormRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct FormComponent {
  std::string_view name;
  std::string_view class_name;  // the toolkit's class: QLabel, QPushButton...
  std::string_view parent;      // the name of the component that holds it
  std::u16string_view text;     // empty where the form gives none
  std::string_view font_family; // empty: the family of the window
  FormRect geometry;            // relative to the parent
  bool checked = false;
  std::string_view picture;     // the picture's resource path, if any
};

struct FormTable {
  std::string_view name;
  std::u16string_view title;
  std::string_view font_family;
  FormRect geometry;
  std::span<const FormComponent> components;
  std::span<const std::string_view> tab_order;

  // The component of that name, or nullptr.
  constexpr const FormComponent* Find(std::string_view component) const {
    for (const FormComponent& c : components) {
      if (c.name == component) return &c;
    }
    return nullptr;
  }
};

}  // namespace torva::platform
