#include "ui/main_window/form2.h"

#include <QLabel>

#include "ui/common/look.h"
#include "ui/common/twips.h"
#include "ui/common/window_parts.h"

namespace korvan::ui {

Form2::Form2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral(" Info"));
  setWindowIcon(AppIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  setFont(UiFont());
  setFixedSize(TwipsSize(4350, 1950));

  auto* title =
      AddLabel(this, QStringLiteral("Label1"), QString::fromLatin1(kInfoTitle), TwipsRect(360, 360, 3855, 255));
  title->setFont(BoldFont(kCaptionPointSize));
  // The version line is put together when the window loads, as the other texts are fixed.
  auto* version = AddLabel(this, QStringLiteral("Label2"),
                           QStringLiteral("Version ") + QString::fromLatin1(kVersion) + QStringLiteral("    (") +
                               QString::fromLatin1(kVersionDate) + QStringLiteral(")"),
                           TwipsRect(840, 720, 2535, 255));
  version->setAlignment(Qt::AlignCenter);

  AddRule(this, QStringLiteral("Line1"), 120, 4200, 960);

  AddLabel(this, QStringLiteral("Label3"), QString::fromLatin1(kNotice), TwipsRect(1200, 1080, 2175, 255));
  AddLabel(this, QStringLiteral("Label4"), QString::fromLatin1(kHomepage), TwipsRect(960, 1440, 2775, 255));
  AddLabel(this, QStringLiteral("Label5"), QString::fromLatin1(kEmail), TwipsRect(1080, 1680, 2415, 255));
}

void Form2::showEvent(QShowEvent* event) {
  // Shown without an owner, so centred on the screen, once; later it stays where the user put it.
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}

}  // namespace korvan::ui
