#include "ui/main_window/bulletin_view.h"

#include <QEvent>
#include <QTextCursor>
#include <QTimer>

namespace korvan::ui {
namespace {

// Up to this many lines of one batch share a text block: Qt's cost of a new block is many times
// that of the line's characters, and a block this size still lays out at once when it is shown.
constexpr int kLinesPerBlock = 64;

// Turns the line ends of texts into line separators but every kLinesPerBlock-th and the last,
// which stay paragraph ends. The text reads, lays out, selects and copies as before; only fewer
// blocks hold it.
void GroupLines(QStringList& texts) {
  qsizetype lastText = texts.size() - 1;
  while (lastText >= 0 && !texts[lastText].contains(QLatin1Char('\n'))) --lastText;
  if (lastText < 0) return;
  const qsizetype lastEnd = texts[lastText].lastIndexOf(QLatin1Char('\n'));
  int lines = 0;
  for (qsizetype t = 0; t <= lastText; ++t) {
    QString& text = texts[t];
    const qsizetype end = t == lastText ? lastEnd : text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('\n')); i >= 0 && i < end; i = text.indexOf(QLatin1Char('\n'), i + 1)) {
      if (++lines % kLinesPerBlock != 0) text[i] = QChar::LineSeparator;
    }
  }
}

}  // namespace

BulletinView::BulletinView(QWidget* parent) : QPlainTextEdit(parent), flushTimer_(new QTimer(this)) {
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(0);
  connect(flushTimer_, &QTimer::timeout, this, &BulletinView::Flush);
  // Only the program writes here: nothing could undo an insertion, and every undo step kept
  // would cost memory and time for each line of every bulletin of the run.
  document()->setUndoRedoEnabled(false);
}

void BulletinView::Append(const QString& text, const QColor& colour) {
  if (!pending_.isEmpty() && colour != pendingColour_) Flush();
  pendingColour_ = colour;
  if (!text.isEmpty()) pending_.append(text);
  if (!holdBack_ && !flushTimer_->isActive()) flushTimer_->start();
}

void BulletinView::SetHoldBack(bool on) {
  holdBack_ = on;
  if (!on) Flush();
}

void BulletinView::Flush() {
  flushTimer_->stop();
  if (pending_.isEmpty()) return;
  QStringList texts;
  texts.swap(pending_);
  // Texts inserted one after another at the caret, each leaving the caret after it, end up
  // as their concatenation inserted once: same characters, same format. Within one edit block
  // the view lays out and repaints once for all of them, and they need no joining first. The
  // colour goes in with the text (the caret's format with that foreground, as a later merge
  // would give): formatting the range afterwards would split and walk every inserted line again.
  GroupLines(texts);
  QTextCursor cursor = textCursor();
  const int start = cursor.selectionStart();
  cursor.setPosition(start);
  QTextCharFormat format = cursor.charFormat();
  format.clearProperty(QTextFormat::ObjectType);
  format.setForeground(pendingColour_);
  qsizetype length = 0;
  cursor.beginEditBlock();
  for (const QString& text : texts) {
    cursor.insertText(text, format);
    length += text.size();
  }
  cursor.endEditBlock();
  cursor.setPosition(start + static_cast<int>(length));
  setTextCursor(cursor);
}

void BulletinView::FlushBeforeInput(const QEvent* event) {
  if (pending_.isEmpty()) return;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
      Flush();  // the user acts on what was held back, and may move the caret
      break;
    default:
      break;
  }
}

bool BulletinView::event(QEvent* event) {
  FlushBeforeInput(event);
  return QPlainTextEdit::event(event);
}

bool BulletinView::viewportEvent(QEvent* event) {
  FlushBeforeInput(event);
  return QPlainTextEdit::viewportEvent(event);
}

}  // namespace korvan::ui
