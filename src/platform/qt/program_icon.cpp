#include "platform/qt/program_icon.h"

#include <QImageReader>
#include <QPixmap>

namespace torva::platform::qt {

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) {
    // Read as PNG, as the splash's picture is: without asking every
    // image-format plugin whether it knows the file.
    QImageReader reader(QStringLiteral(":/icons/torva-%1.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    icon.addPixmap(QPixmap::fromImage(reader.read()));
  }
  return icon;
}

}  // namespace torva::platform::qt
