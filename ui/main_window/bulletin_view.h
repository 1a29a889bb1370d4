#pragma once
// The bulletin view: text goes in at the caret and the caret ends after it. A long pass brings
// tens of MB of bulletins, so the view keeps them as the frames' bytes (BulletinText) and makes
// characters with the 8-bit code page only of the lines it paints and the text it copies: no
// text document, no UTF-16 copy of the run. Read-only, yet the caret can be placed and text
// selected and copied, by mouse and keyboard; long lines wrap to the view's width.
// Texts may be held back and inserted together before anyone can see or move the caret: the
// result is the same as inserting them one by one.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QString>
#include <string_view>

#include "ui/main_window/bulletin_text.h"

class QMenu;
class QTextLayout;
class QTimer;

namespace korvan::ui {

class BulletinView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  using Position = BulletinText::Position;

  explicit BulletinView(QWidget* parent = nullptr);
  ~BulletinView() override;

  // Inserts the frame bytes at the caret (a selection is dropped, not replaced) in colour and
  // leaves the caret after it; each CR LF or lone CR is one line end. Held back until Flush(),
  // the next turn of the event loop, or any input to the view, whichever comes first.
  void Append(std::string_view bytes, const QColor& colour);
  // Inserts what is held back now.
  void Flush();
  // While on (a file pass runs and says when to show its bulletins), texts wait for Flush()
  // or input to the view, not for the next turn of the event loop. Off inserts what waits.
  void SetHoldBack(bool on);
  bool HasPending() const { return text_.HasPending(); }

  // What the view shows, as characters (a line break is one line feed).
  QString Text() const { return Text(0, text_.Size()); }
  QString Text(Position from, Position to) const;
  QString SelectedText() const;
  QColor ColourAt(Position position) const;
  Position Caret() const { return text_.Caret(); }
  bool HasSelection() const { return text_.HasSelection(); }
  Position Size() const { return text_.Size(); }
  Position LineCount() const { return text_.LineCount(); }
  // Moves the caret as a click (or a shift+click) would, and shows it.
  void SetCaret(Position position, bool keepAnchor = false);
  void SelectAll();
  void Copy() const;
  // Copy and Select All, as the view's context menu offers them; the menu is the view's child.
  QMenu* CreateContextMenu();

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FlushBeforeInput(const QEvent* event);
  // Line `line` laid out at the view's width, in its colours, at (0, 0).
  std::unique_ptr<QTextLayout> Layout(Position line) const;
  qreal LineHeight(Position line) const;
  // The first line shown: the vertical scroll bar counts lines.
  Position TopLine() const;
  qreal TopLineY() const;  // where the first line shown starts
  bool AtTheEnd() const;   // scrolled to the end of a last line taller than the view
  void UpdateScrollRange();
  void EnsureCaretVisible();
  Position PositionAt(const QPoint& point) const;
  // The caret's row moved by rows (negative: up), at the same x as far as the text allows.
  Position RowMove(Position from, int rows) const;
  Position RowStart(Position position, bool end) const;
  Position WordStart(Position position, bool forward) const;
  Position TargetOf(int target) const;  // where a key's move takes the caret
  int RowsPerPage() const;
  void MoveCaret(Position position, bool keepAnchor);
  void RestartBlink();
  qreal TextWidth() const;

  BulletinText text_;
  bool holdBack_ = false;
  QTimer* flushTimer_;
  QBasicTimer blink_;
  bool caretShown_ = false;
  bool selectingByMouse_ = false;
  bool shownOnce_ = false;
  // When the last line is taller than the view (endCut_), the last step of the scroll bar shows
  // it from endY_ (above the top), line endFirst_, to its last row at the bottom.
  bool endCut_ = false;
  Position endFirst_ = 0;
  qreal endY_ = 0;
};

}  // namespace korvan::ui
