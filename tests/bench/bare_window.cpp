// A bare Qt Widgets window with one label, against which the time to the
// conversion window painted is measured.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QLabel label(QStringLiteral("CONVERTIDOR DE BOLIVARES"));
  label.setWindowTitle(QStringLiteral("BARE WINDOW"));
  label.resize(400, 200);
  label.show();
  return application.exec();
}
