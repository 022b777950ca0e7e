#pragma once
// Finds a form's component by its name, failing the test when it is missing.

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace torva::test {

template <typename T>
T* Component(const QWidget* form, const char* name) {
  T* child = form->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

}  // namespace torva::test
