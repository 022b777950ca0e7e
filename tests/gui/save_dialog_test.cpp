// The real save dialog, built as the program shows it and driven on the
// offscreen platform.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/qt/save_dialog.h"
#include "support/temp_folder.h"

namespace torva {
namespace {

// Removes every '&' shortcut marker, so "&Guardar" compares equal to "Guardar".
QString Plain(QString text) { return text.remove('&'); }

// Presses "Guardar" as the operator would.
void PressSave(QFileDialog& dialog) {
  // The buttons belong to the QDialogButtonBox inside the dialog's own widgets. The assertion
  // returns from this helper only, and the caller's result check then fails.
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  buttons->button(QDialogButtonBox::Save)->click();
}

// Shared by the tests that give only a file name and a filter.
const platform::SaveDialogOptions kOptions{u"torvaupdate.sql", u"*.sql"};

TEST(SaveDialog, SpeaksSpanishAndOffersTheNameAndFilter) {
  std::unique_ptr<QFileDialog> dialog = platform::qt::BuildSaveDialog(kOptions);
  dialog->show();
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Save)->text()), "Guardar");
  EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Cancel)->text()), "Cancelar");
  EXPECT_EQ(dialog->windowTitle(), "Guardar como");
  // These object names belong to the widgets inside Qt's own file dialog.
  EXPECT_EQ(Plain(dialog->findChild<QLabel*>("fileNameLabel")->text()), "Nombre de fichero:");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), "torvaupdate.sql");
  EXPECT_EQ(dialog->findChild<QComboBox*>("fileTypeCombo")->currentText(), "*.sql");
  dialog->reject();
}

TEST(SaveDialog, AFullNameOpensItsFolderAndComesBackWhole) {
  test::TempFolder folder;
  // A full path as the name: the dialog must open its folder and return the path unchanged.
  const std::string chosen = (folder / "salida.sql").string();
  std::unique_ptr<QFileDialog> dialog =
      platform::qt::BuildSaveDialog({QString::fromStdString(chosen).toStdU16String(), u"*.sql"});
  dialog->show();
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), folder.path().string());
  PressSave(*dialog);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  ASSERT_EQ(dialog->selectedFiles().size(), 1);
  EXPECT_EQ(dialog->selectedFiles()[0].toStdString(), chosen);
}

TEST(SaveDialog, LeavesNothingInTheUsersSettings) {
  // The test program gave itself a home of its own before the application
  // object was made.
  const std::filesystem::path settings = std::getenv("XDG_CONFIG_HOME");
  test::TempFolder folder;
  for (int run = 0; run < 2; ++run) {
    std::unique_ptr<QFileDialog> dialog = platform::qt::BuildSaveDialog(kOptions);
    dialog->show();
    // Each run saves into a new temporary folder, so the dialog has a last directory it could
    // remember.
    dialog->selectFile(QString::fromStdString((folder / "otro.sql").string()));
    PressSave(*dialog);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    // Destroying the dialog is when it would write its state; a second run would then read what
    // the first one wrote.
    dialog.reset();  // a dialog keeps its settings when it goes away
  }
  std::vector<std::string> left;
  // Every file or folder under the settings home counts; an empty list means the dialog wrote
  // nothing there.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(settings)) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace torva
