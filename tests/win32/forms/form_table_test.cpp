// The Windows program draws its windows from tables generated out of the
// form descriptions, plus the few values the forms cannot hold (pixel sizes,
// colours, anchors). Here those tables meet the Qt windows made from the same
// descriptions: any difference between the two programs' windows fails.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "forms/form4_form.h"
#include "forms/splash_form.h"
#include "platform/qt/conversion_form.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/splash_form.h"
#include "platform/win32/form_look.h"

namespace torva::platform {
namespace {

using win32::FormLook;

std::string Name(const QObject* object) { return object->objectName().toStdString(); }

// Widgets other than labels and buttons give empty text, so their table text must be empty too.
QString Text(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  return {};
}

// The components of a Qt window that come from its form: named ones, not the
// toolkit's own parts.
std::set<std::string> FormChildren(const QWidget& window) {
  std::set<std::string> names;
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    const std::string name = Name(child);
    // rfind at position 0 is a prefix test, so unnamed widgets and those named "qt_..." are left
    // out.
    if (!name.empty() && name.rfind("qt_", 0) != 0) names.insert(name);
  }
  return names;
}

// `fitted`: labels the window sizes to their text, whose form box gives only
// their place.
void ExpectSameComponents(const QWidget& window, const FormTable& table, const FormLook& look) {
  EXPECT_EQ(Name(&window), table.name);
  EXPECT_EQ(window.windowTitle().toStdU16String(), table.title);
  EXPECT_EQ(window.width(), table.geometry.width);
  EXPECT_EQ(window.height(), table.geometry.height);
  EXPECT_EQ(window.font().family().toStdString(), table.font_family);

  std::set<std::string> in_table;
  // Each table component must exist by name in the window. A failed ASSERT returns from this
  // helper, which skips the remaining components and the final set check.
  for (const FormComponent& component : table.components) {
    SCOPED_TRACE(std::string(component.name));
    in_table.insert(std::string(component.name));
    const auto* widget = window.findChild<QWidget*>(QString::fromUtf8(component.name.data(), component.name.size()));
    ASSERT_NE(widget, nullptr);
    // The class name must match exactly, so a Qt subclass with another name fails.
    EXPECT_EQ(widget->metaObject()->className(), component.class_name);
    EXPECT_EQ(Name(widget->parentWidget()), component.parent);
    const QRect place = widget->geometry();
    EXPECT_EQ(place.x(), component.geometry.x);
    EXPECT_EQ(place.y(), component.geometry.y);
    // A fitted label is compared only by its position, since its size follows its text.
    const bool fitted = look.labels_fit_text && qobject_cast<const QLabel*>(widget) != nullptr &&
                        component.picture.empty();
    if (!fitted) {
      EXPECT_EQ(place.width(), component.geometry.width);
      EXPECT_EQ(place.height(), component.geometry.height);
    }
    // These two labels' texts are not compared.
    if (component.name != "lbVersion" && component.name != "lbcopyR") {
      EXPECT_EQ(Text(widget).toStdU16String(), component.text);
    }
    if (!component.font_family.empty()) {
      EXPECT_EQ(widget->font().family().toStdString(), component.font_family);
    }
    if (qobject_cast<const QLabel*>(widget) != nullptr || qobject_cast<const QAbstractButton*>(widget) != nullptr) {
      // Text-bearing widgets must have their font set in pixels, because pixelSize() is -1 for a
      // point-sized font.
      EXPECT_EQ(widget->font().pixelSize(), look.PixelsOf(component.name));
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      EXPECT_EQ(button->isChecked(), component.checked);
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      // A label has a pixmap exactly when its component names a picture.
      EXPECT_EQ(!label->pixmap().isNull(), !component.picture.empty());
    }
  }
  // The named Qt children must be the table's components, neither more nor fewer.
  EXPECT_EQ(FormChildren(window), in_table);
}

TEST(FormTables, TheConversionWindowsTableIsTheQtWindow) {
  // The message callback ignores what it is given.
  qt::ConversionForm form([](const std::string&) {});
  ExpectSameComponents(form, forms::kForm4, win32::kConversionLook);
}

TEST(FormTables, TheConversionWindowsTabOrderIsTheQtWindows) {
  qt::ConversionForm form([](const std::string&) {});
  std::vector<std::string> order;
  // The walk starts at OkBtn and follows the focus chain back round to it, recording only widgets
  // that take Tab focus. The cap of 20 ends the loop if the chain never returns.
  QWidget* first = form.findChild<QWidget*>(QStringLiteral("OkBtn"));
  ASSERT_NE(first, nullptr);
  QWidget* widget = first;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) order.push_back(Name(widget));
    widget = widget->nextInFocusChain();
  } while (widget != first && order.size() < 20);
  EXPECT_EQ(order, std::vector<std::string>(forms::kForm4.tab_order.begin(), forms::kForm4.tab_order.end()));
}

TEST(FormTables, TheAnchoredComponentsAreThoseTheQtWindowMovesOnResizing) {
  qt::ConversionForm form([](const std::string&) {});
  std::map<std::string, QRect> before;
  for (const FormComponent& component : forms::kForm4.components) {
    before[std::string(component.name)] = form.findChild<QWidget*>(QString::fromUtf8(component.name.data()))->geometry();
  }
  // The window is never shown, so a resize event is sent by hand, with the table's size as the old
  // size, to make the form's handler move its components now.
  form.resize(form.width() + 100, form.height() + 50);
  QResizeEvent resize(form.size(), QSize(forms::kForm4.geometry.width, forms::kForm4.geometry.height));
  QCoreApplication::sendEvent(&form, &resize);
  for (const FormComponent& component : forms::kForm4.components) {
    if (component.class_name == "QFrame") continue;  // the panel fills the window
    SCOPED_TRACE(std::string(component.name));
    const QRect now = form.findChild<QWidget*>(QString::fromUtf8(component.name.data()))->geometry();
    // An anchored component moves by exactly the growth of 100 by 50 and keeps its size, while
    // every other one stays where it was.
    const QRect expected = win32::kConversionLook.Anchored(component.name)
                               ? before[std::string(component.name)].translated(100, 50)
                               : before[std::string(component.name)];
    EXPECT_EQ(now, expected);
  }
}

TEST(FormTables, TheSplashsTableIsTheQtWindow) {
  qt::SplashForm splash;
  ExpectSameComponents(splash, forms::kSplash, win32::kSplashLook);
  const QColor background = splash.palette().color(QPalette::Window);
  const QColor text = splash.palette().color(QPalette::WindowText);
  // The palette's window and text colours are compared channel by channel with the splash look.
  EXPECT_EQ((win32::Rgb{static_cast<std::uint8_t>(background.red()), static_cast<std::uint8_t>(background.green()),
                        static_cast<std::uint8_t>(background.blue())}),
            win32::kSplashLook.background);
  EXPECT_EQ((win32::Rgb{static_cast<std::uint8_t>(text.red()), static_cast<std::uint8_t>(text.green()),
                        static_cast<std::uint8_t>(text.blue())}),
            win32::kSplashLook.text);
  const auto* bar = splash.findChild<QProgressBar*>(QStringLiteral("PB"));
  ASSERT_NE(bar, nullptr);
  // The progress bar runs from 0 to 100 and starts empty.
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
}

TEST(FormTables, TheConversionWindowsColoursAreThoseOfTheSuitesStyle) {
  // The style sheet is read from the Qt resources built into the test.
  QFile style(QStringLiteral(":/styles/torva-blue.qss"));
  ASSERT_TRUE(style.open(QIODevice::ReadOnly));
  const std::string sheet = style.readAll().toStdString();
  const auto hex = [](const win32::Rgb& colour) {
    char text[8];
    // The hex is lower case with two digits per channel, so the sheet must write colours that way.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return std::string(text);
  };
  const std::size_t form_rule = sheet.find("QWidget#Form4");
  ASSERT_NE(form_rule, std::string::npos);
  // The rule runs from the Form4 selector to its first closing brace.
  const std::string rule = sheet.substr(form_rule, sheet.find('}', form_rule) - form_rule);
  EXPECT_NE(rule.find("background-color: " + hex(win32::kConversionLook.background)), std::string::npos) << rule;
  EXPECT_NE(rule.find("color: " + hex(win32::kConversionLook.text)), std::string::npos) << rule;
}

}  // namespace
}  // namespace torva::platform

int main(int argc, char** argv) {
  // Google Test removes its own flags from argv before the Qt application sees them.
  testing::InitGoogleTest(&argc, argv);
  // The offscreen platform is used unless QT_QPA_PLATFORM is already set, since the last argument
  // 0 keeps an existing value. It is set before the application is built, which is when Qt reads
  // it.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  torva::platform::qt::GuardedApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
