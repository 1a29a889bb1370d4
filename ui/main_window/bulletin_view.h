#pragma once
// The bulletin view: text goes in at the caret and the caret ends after it. Inserting into a
// long document costs the same for a line as for a page, and a pass can bring thousands of
// bulletins, so texts may be held back and inserted together before anyone can see or move
// the caret: the result is the same as inserting them one by one. A plain-text view still
// colours characters, and lays out only the lines on screen, not every bulletin of the run.

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

class QTimer;

namespace korvan::ui {

class BulletinView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit BulletinView(QWidget* parent = nullptr);

  // Inserts text at the caret (a selection is dropped, not replaced) in colour and leaves the
  // caret after it; held back until Flush(), the next turn of the event loop, or any input to
  // the view, whichever comes first.
  void Append(const QString& text, const QColor& colour);
  // Inserts what is held back now.
  void Flush();
  // While on (a file pass runs and says when to show its bulletins), texts wait for Flush()
  // or input to the view, not for the next turn of the event loop. Off inserts what waits.
  void SetHoldBack(bool on);
  bool HasPending() const { return !pending_.isEmpty(); }

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void FlushBeforeInput(const QEvent* event);

  // The texts held back, inserted one after another: appending each to one string would copy
  // a pass's bulletins again every time that string outgrew its memory.
  QStringList pending_;
  QColor pendingColour_;
  bool holdBack_ = false;
  QTimer* flushTimer_;
};

}  // namespace korvan::ui
