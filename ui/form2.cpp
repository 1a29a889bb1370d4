/*
 * A small modeless Info window of fixed size, holding a bold title, a version line, a horizontal
 * rule and three fixed text labels. Places and sizes are given in twips through the twips helpers.
 * The constructor builds every child. showEvent centres the window on its screen the first time it
 * is shown and leaves it where the user moves it after that.
 */
#include "ui/form2.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>

#include "ui/look.h"
#include "ui/twips.h"

namespace korvan::ui {
namespace {

// Each label gets an object name so it can be found by name, and an absolute geometry, since the
// window uses no layout.
QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}

}  // namespace

Form2::Form2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral(" Info"));
  setWindowIcon(AppIcon());
  // With CustomizeWindowHint, only the title and close button asked for here appear, so there is
  // no minimise or maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  setFont(UiFont());
  // The fixed size matches the label geometry below; any label moved past 4350 by 1950 twips would
  // be cut off.
  setFixedSize(TwipsSize(4350, 1950));

  auto* title = AddLabel(this, "Label1", QString::fromLatin1(kInfoTitle), TwipsRect(360, 360, 3855, 255));
  title->setFont(BoldFont(kCaptionPointSize));
  // The version line is put together when the window loads, as the other texts are fixed.
  auto* version = AddLabel(this, "Label2",
                           QStringLiteral("Version ") + QString::fromLatin1(kVersion) + QStringLiteral("    (") +
                               QString::fromLatin1(kVersionDate) + QStringLiteral(")"),
                           TwipsRect(840, 720, 2535, 255));
  version->setAlignment(Qt::AlignCenter);

  auto* rule = new QFrame(this);
  rule->setObjectName(QStringLiteral("Line1"));
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  // One pixel tall, running from 120 to 4200 twips, just under the version line.
  rule->setGeometry(Twips(120), Twips(960), Twips(4200 - 120), 1);

  AddLabel(this, "Label3", QString::fromLatin1(kNotice), TwipsRect(1200, 1080, 2175, 255));
  AddLabel(this, "Label4", QString::fromLatin1(kHomepage), TwipsRect(960, 1440, 2775, 255));
  AddLabel(this, "Label5", QString::fromLatin1(kEmail), TwipsRect(1080, 1680, 2415, 255));
}

void Form2::showEvent(QShowEvent* event) {
  // Shown without an owner, so centred on the screen, once; later it stays where the user put it.
  if (!centred_) {
    centred_ = true;
    // frameGeometry includes the window frame, so the whole window is centred and not just its
    // client area.
    QRect frame = frameGeometry();
    // availableGeometry leaves out task bars and docks, so the window is not centred beneath them.
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

}  // namespace korvan::ui
