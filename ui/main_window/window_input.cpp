/*
 * Adds keyboard and drag handling to the main window's controls. Event filters, each parented to
 * the group or scroll bar it serves so they are deleted together, turn key presses into a button
 * click or a scroll-bar action and consume them. Dropped MIME data is reduced to one local log
 * path.
 */
#include "ui/main_window/window_input.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

namespace korvan::ui {
namespace {

class ArrowKeys : public QObject {
 public:
  // rowsPerColumn is the index distance between columns, so Left and Right move by that many ids.
  ArrowKeys(QButtonGroup* group, int rowsPerColumn) : QObject(group), group_(group), rows_(rowsPerColumn) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // A watched object outside the group gets id -1, so its keys pass on untouched.
    const int k = group_->id(button);
    if (k < 0) return false;
    int next = k;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
        next = k - 1;
        break;
      case Qt::Key_Down:
        next = k + 1;
        break;
      case Qt::Key_Left:
        // With 10 rows per column, id 13 goes Left to 3 and Right to 23.
        next = k - rows_;
        break;
      case Qt::Key_Right:
        next = k + rows_;
        break;
      default:
        return false;
    }
    // A missing or disabled neighbour leaves the selection where it is, but the key is still
    // consumed.
    if (QAbstractButton* target = group_->button(next); target != nullptr && target->isEnabled()) {
      target->setFocus(Qt::TabFocusReason);
      target->click();  // selects it, and the group tells the window
    }
    return true;  // at an edge the key does nothing, as in a radio group
  }

 private:
  QButtonGroup* group_;
  int rows_;
};

class BarKeys : public QObject {
 public:
  explicit BarKeys(QScrollBar* bar) : QObject(bar), bar_(bar) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys held with Ctrl, Alt or Meta pass on, so shortcuts keep working while the bar has focus.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
      case Qt::Key_Left:
      case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
      case Qt::Key_Right:
      case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
      case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
      case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
      case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
      case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
      default:
        return false;
    }
    // triggerAction moves by the bar's own single or page step and keeps the value inside its
    // range.
    bar_->triggerAction(action);
    return true;
  }

 private:
  QScrollBar* bar_;
};

}  // namespace

void BrowseWithKeys(QScrollBar* bar) { bar->installEventFilter(new BarKeys(bar)); }

void SelectWithArrowKeys(QButtonGroup* selectors, int rowsPerColumn) {
  auto* keys = new ArrowKeys(selectors, rowsPerColumn);
  // One filter is shared by all buttons; it finds the pressed one from the watched object.
  for (QAbstractButton* button : selectors->buttons()) button->installEventFilter(keys);
}

QString DroppedLog(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return {};
  const QList<QUrl> urls = mime->urls();
  // Several files at once, or a remote URL, give no path.
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  const QString path = urls.front().toLocalFile();
  // The logs File > Open reads: .kss logs and raw KISS (.kiss, the window's own recordings).
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.compare(QLatin1String("kss"), Qt::CaseInsensitive) != 0 &&
      suffix.compare(QLatin1String("kiss"), Qt::CaseInsensitive) != 0) {
    return {};
  }
  return path;
}

}  // namespace korvan::ui
