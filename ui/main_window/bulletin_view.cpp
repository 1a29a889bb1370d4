/*
 * Displays the bulletin text in a read-only scrolling view with its own layout, caret, selection,
 * keyboard and mouse handling. Appended bytes are copied into BulletinText at once but are
 * inserted later: by a zero-interval timer, by SetHoldBack(false), or just before any input event,
 * so the user always acts on the whole text. The vertical scroll bar counts lines, not pixels.
 * Painting, hit testing and caret moves lay out one line at a time with QTextLayout, wrapped to
 * the viewport width, and only for the lines they touch. One extra scroll step shows a last line
 * taller than the view with its bottom row at the bottom.
 */
#include "ui/main_window/bulletin_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "ui/common/frame_text.h"

namespace korvan::ui {
namespace {

// Room between the frame and the text, as a plain-text view leaves it.
constexpr int kMargin = 4;

// The alpha byte is masked off, leaving the 0xRRGGBB that BulletinText keeps.
BulletinText::Colour ColourOf(const QColor& colour) { return colour.rgb() & 0xFFFFFFu; }

// To assistive technology the view is what it looks like: read-only text, whose value is the
// text shown.
class BulletinViewAccessible : public QAccessibleWidget {
 public:
  // The view is reported as editable text with the read-only state set, so assistive tools treat
  // it as a text field they can read and select in.
  explicit BulletinViewAccessible(BulletinView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    state.multiLine = true;
    return state;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<const BulletinView*>(widget())->Text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* AccessibleOf(const QString& className, QObject* object) {
  // The factory answers only for BulletinView; returning null leaves every other class to Qt's
  // other factories.
  if (className != QLatin1String(BulletinView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<BulletinView*>(object);
  return view != nullptr ? new BulletinViewAccessible(view) : nullptr;
}

bool IsWordByte(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  // Every byte from 0x80 up counts as part of a word, so word moves and double-click never stop
  // inside a run of such bytes.
  return b >= 0x80 || std::isalnum(b) != 0 || b == '_';
}

}  // namespace

BulletinView::BulletinView(QWidget* parent) : QAbstractScrollArea(parent), flushTimer_(new QTimer(this)) {
  // Single-shot with zero interval: all Appends made before control returns to the event loop go
  // in with one Flush.
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(0);
  connect(flushTimer_, &QTimer::timeout, this, &BulletinView::Flush);
  // The static makes the factory be installed once per process, however many views are built.
  [[maybe_unused]] static const bool accessibleFactory = [] {
    QAccessible::installFactory(AccessibleOf);
    return true;
  }();
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  // Lines wrap at the view's width, as a text view's do: there is nothing to scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The empty text still has one line, so the scroll range is set up even before anything arrives.
  UpdateScrollRange();
}

BulletinView::~BulletinView() = default;

void BulletinView::Append(std::string_view bytes, const QColor& colour) {
  // Copied now, once: holding back only postpones where the bytes go, not storing them.
  text_.Hold(bytes, ColourOf(colour));
  // The timer starts only when it is idle and the view is not holding back. A held-back view keeps
  // pending pieces until SetHoldBack(false) or user input.
  if (!holdBack_ && !flushTimer_->isActive()) flushTimer_->start();
}

void BulletinView::SetHoldBack(bool on) {
  holdBack_ = on;
  // Turning hold-back off inserts at once rather than waiting for the timer.
  if (!on) Flush();
}

void BulletinView::Flush() {
  // Stopping the timer keeps a flush called directly from being followed by an empty timed one.
  flushTimer_->stop();
  if (!text_.Flush()) return;
  UpdateScrollRange();
  // Flush leaves the caret after the inserted text, so the view scrolls to it.
  EnsureCaretVisible();
  viewport()->update();
}

QString BulletinView::Text(Position from, Position to) const {
  QString text;
  // Byte count stands in for character count, clamped so that a range past the end reserves
  // nothing negative.
  text.reserve(static_cast<qsizetype>(std::max<Position>(0, std::min(to, text_.Size()) - from)));
  for (const BulletinText::Run& run : text_.Runs(from, to)) text += FrameText(run.bytes);
  return text;
}

QString BulletinView::SelectedText() const { return Text(text_.SelectionStart(), text_.SelectionEnd()); }

QColor BulletinView::ColourAt(Position position) const { return QColor::fromRgb(text_.ColourAt(position)); }

void BulletinView::SetCaret(Position position, bool keepAnchor) { MoveCaret(position, keepAnchor); }

void BulletinView::SelectAll() {
  text_.SelectAll();
  viewport()->update();
}

void BulletinView::Copy() const {
  if (text_.HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void BulletinView::MoveCaret(Position position, bool keepAnchor) {
  text_.SetCaret(position, keepAnchor);
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

// At least 1, so a view narrower than its two margins still lays out one character per row.
qreal BulletinView::TextWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// A fresh layout is built on every call; nothing is cached. Layout text positions are used
// throughout the view as byte offsets from the line start, so each byte is taken as one character.
std::unique_ptr<QTextLayout> BulletinView::Layout(Position line) const {
  const Position start = text_.LineStart(line);
  QString characters;
  QList<QTextLayout::FormatRange> formats;
  for (const BulletinText::Run& run : text_.Runs(start, text_.LineEnd(line))) {
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(characters.size());
    range.length = static_cast<int>(run.bytes.size());
    range.format.setForeground(QColor::fromRgb(run.colour));
    formats.append(range);
    characters += FrameText(run.bytes);
  }
  auto layout = std::make_unique<QTextLayout>(characters, font(), viewport());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setFormats(formats);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
    // Including leading makes rows stack at the font's full line spacing.
    row.setLeadingIncluded(true);
    row.setLineWidth(TextWidth());
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  layout->endLayout();
  return layout;
}

// Lays the whole line out only to measure it, so callers use it on just the few lines near the top
// or bottom.
qreal BulletinView::LineHeight(Position line) const { return Layout(line)->boundingRect().height(); }

bool BulletinView::AtTheEnd() const {
  // The end position is the scroll bar's one extra step past the last line, which exists only when
  // endCut_ is set.
  return endCut_ && verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

qreal BulletinView::TopLineY() const {
  // At the end the last line starts at endY_, negative when it is taller than the view, so its
  // last row meets the bottom edge.
  if (AtTheEnd()) return endY_;
  // Only the first line keeps the margin above it; any other top line starts at the top edge.
  return TopLine() == 0 ? kMargin : 0;
}

BulletinView::Position BulletinView::TopLine() const {
  if (AtTheEnd()) return endFirst_;
  return std::clamp<Position>(verticalScrollBar()->value(), 0, text_.LineCount() - 1);
}

void BulletinView::UpdateScrollRange() {
  // The scroll bar counts lines. A line scrolled to the top starts at the top edge; only the
  // first line keeps the margin above it. The last step shows the last lines that fit: lay
  // out lines from the end until the view is full, only those few, however long the text.
  const qreal height = viewport()->height();
  // lineStarts_ always holds at least the 0 entry, so last is never negative.
  const Position last = text_.LineCount() - 1;
  Position first = last;
  qreal used = LineHeight(last);
  // Walks up from the last line while lines fit. With a 100-pixel view and last lines of 30, 40
  // and 50 pixels, used goes 30, then 70; adding 50 would give 120, so first stops at the 40-pixel
  // line, which becomes the maximum.
  for (; first > 0; --first) {
    const qreal above = LineHeight(first - 1);
    if (used + above > height) break;
    used += above;
  }
  // A last line taller than the view is shown at the end with its last row at the bottom.
  endCut_ = used > height;
  endFirst_ = last;
  endY_ = height - used;
  Position maximum = first;
  if (endCut_) {
    // One step past the last line is the end position that AtTheEnd recognises.
    maximum = last + 1;
  } else if (first == 0 && used + kMargin > height) {
    // With a 100-pixel view and lines totalling 98 pixels, the 4-pixel margin makes 102, so one
    // step lets the last line show fully by scrolling the first line's margin away.
    maximum = 1;  // everything fits, but not below the first line's margin
  }
  const int rowHeight = std::max(1, QFontMetrics(font()).lineSpacing());
  // The page step counts font rows, used both by Page keys and by RowMove for the caret.
  verticalScrollBar()->setPageStep(std::max(1, static_cast<int>(height) / rowHeight));
  verticalScrollBar()->setSingleStep(1);
  // The range is clamped to INT_MAX because the scroll bar holds an int while lines are counted in
  // 64 bits.
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<Position>(maximum, INT_MAX)));
}

void BulletinView::EnsureCaretVisible() {
  const Position line = text_.LineOf(text_.Caret());
  // The caret's line above the top line is simply scrolled to the top.
  if (line < TopLine()) {
    verticalScrollBar()->setValue(static_cast<int>(line));
    return;
  }
  // The first line from which the caret's row still shows at the bottom.
  const std::unique_ptr<QTextLayout> layout = Layout(line);
  const QTextLine row = layout->lineForTextPosition(static_cast<int>(text_.Caret() - text_.LineStart(line)));
  // used is the height from the top of the caret's line to the bottom of the caret's row.
  qreal used = row.isValid() ? row.y() + row.height() : layout->boundingRect().height();
  Position top = line;
  while (top > TopLine()) {
    const qreal above = LineHeight(top - 1);
    // Adding lines above stops when one more would push the caret's row below the bottom; the
    // first line counts its margin.
    if (used + above + (top - 1 == 0 ? kMargin : 0) > viewport()->height()) break;
    used += above;
    --top;
  }
  // The caret's row already shows from the current top line.
  if (top <= TopLine()) return;
  QScrollBar* bar = verticalScrollBar();
  // A caret on a cut last line needs the end position, where the last row is at the bottom; a line
  // number alone would show its top.
  bar->setValue(endCut_ && line + 1 == text_.LineCount() ? bar->maximum() : static_cast<int>(top));
}

int BulletinView::RowsPerPage() const { return std::max(1, verticalScrollBar()->pageStep()); }

void BulletinView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setPen(palette().text().color());
  const bool active = hasFocus();
  const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
  const Position selectionStart = text_.SelectionStart();
  const Position selectionEnd = text_.SelectionEnd();
  qreal y = TopLineY();
  for (Position line = TopLine(); line < text_.LineCount() && y < viewport()->height(); ++line) {
    const Position start = text_.LineStart(line);
    const Position end = text_.LineEnd(line);
    const std::unique_ptr<QTextLayout> layout = Layout(line);
    QList<QTextLayout::FormatRange> selections;
    // The selection is drawn on each line it overlaps; a selection starting at a line's end gives
    // a zero-length range there.
    if (selectionStart < selectionEnd && selectionStart <= end && selectionEnd > start) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(std::max(selectionStart, start) - start);
      range.length = static_cast<int>(std::min(selectionEnd, end) - start) - range.start;
      range.format.setBackground(palette().brush(group, QPalette::Highlight));
      range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
      selections.append(range);
    }
    const QPointF origin(kMargin, y);
    layout->draw(&painter, origin, selections);
    // The caret shows on the line where start <= caret <= end. A caret on a line feed belongs to
    // the line it ends, since the next line starts one past it.
    if (active && caretShown_ && text_.Caret() >= start && text_.Caret() <= end) {
      layout->drawCursor(&painter, origin, static_cast<int>(text_.Caret() - start), 1);
    }
    y += layout->boundingRect().height();
  }
}

void BulletinView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

// Scrolling repaints the whole viewport, since rows are laid out afresh for the new top line.
void BulletinView::scrollContentsBy(int, int) { viewport()->update(); }

void BulletinView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // Bulletins inserted before the view had its size are followed to the caret once it has.
  if (!shownOnce_) {
    shownOnce_ = true;
    UpdateScrollRange();
    EnsureCaretVisible();
  }
}

void BulletinView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A font change changes every line height, and so the scroll range and page step.
  if (event->type() == QEvent::FontChange) UpdateScrollRange();
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) viewport()->update();
}

BulletinView::Position BulletinView::PositionAt(const QPoint& point) const {
  qreal y = TopLineY();
  for (Position line = TopLine(); line < text_.LineCount(); ++line) {
    const std::unique_ptr<QTextLayout> layout = Layout(line);
    const qreal height = layout->boundingRect().height();
    const bool last = line + 1 == text_.LineCount();
    // A point below the text, on the last line, or on a line cut by the bottom edge is placed in
    // that line.
    if (point.y() < y + height || last || y + height > viewport()->height()) {
      // Clamping into the line maps a point above its top to the first row and one below its
      // bottom to the last.
      const qreal inLine = std::clamp<qreal>(point.y() - y, 0, height - 1);
      for (int r = 0; r < layout->lineCount(); ++r) {
        const QTextLine row = layout->lineAt(r);
        if (inLine < row.y() + row.height() || r + 1 == layout->lineCount()) {
          // xToCursor counts from the layout's left edge, which is drawn kMargin in from the
          // viewport's.
          return text_.LineStart(line) + row.xToCursor(point.x() - kMargin);
        }
      }
    }
    y += height;
  }
  // Reached only when there are no lines from the top line on, which places the point at the end.
  return text_.Size();
}

BulletinView::Position BulletinView::RowMove(Position from, int rows) const {
  Position line = text_.LineOf(from);
  std::unique_ptr<QTextLayout> layout = Layout(line);
  QTextLine row = layout->lineForTextPosition(static_cast<int>(from - text_.LineStart(line)));
  const qreal x = row.cursorToX(static_cast<int>(from - text_.LineStart(line)));
  int r = row.lineNumber();
  // Each step up takes the row above, crossing into the previous line's last row when needed,
  // while x keeps the column.
  for (; rows < 0; ++rows) {
    if (r > 0) {
      --r;
    } else if (line > 0) {
      layout = Layout(--line);
      r = layout->lineCount() - 1;
    } else {
      // Moving up from the first row goes to position 0 rather than staying in the row.
      return 0;  // up from the first row: to the start, as a page up at the top goes
    }
  }
  for (; rows > 0; --rows) {
    if (r + 1 < layout->lineCount()) {
      ++r;
    } else if (line + 1 < text_.LineCount()) {
      layout = Layout(++line);
      r = 0;
    } else {
      // Moving down from the last row goes to the end of the text.
      return text_.Size();
    }
  }
  // xToCursor finds the position in the target row nearest the original x, so the column holds
  // across rows of different lengths.
  return text_.LineStart(line) + layout->lineAt(r).xToCursor(x);
}

BulletinView::Position BulletinView::RowStart(Position position, bool end) const {
  const Position line = text_.LineOf(position);
  const Position start = text_.LineStart(line);
  const std::unique_ptr<QTextLayout> layout = Layout(line);
  const QTextLine row = layout->lineForTextPosition(static_cast<int>(position - start));
  if (!end) return start + row.textStart();
  // A wrapped row ends before the blank it wrapped at; the line's last row at the line end.
  const bool lastRow = row.lineNumber() + 1 == layout->lineCount();
  // A line "hello world" wrapped as "hello " and "world" gives a first row of textStart 0 and
  // length 6, which ends at 5, before the blank; the last row ends at the line end.
  return start + row.textStart() + row.textLength() - (lastRow || row.textLength() == 0 ? 0 : 1);
}

BulletinView::Position BulletinView::WordStart(Position position, bool forward) const {
  // Forward lands on the first byte of the next word; backward lands on the first byte of the
  // current or previous word.
  Position p = position;
  if (forward) {
    // Past the rest of this word, then past what separates it from the next.
    while (p < text_.Size() && IsWordByte(text_.ByteAt(p))) ++p;
    while (p < text_.Size() && !IsWordByte(text_.ByteAt(p))) ++p;
  } else {
    while (p > 0 && !IsWordByte(text_.ByteAt(p - 1))) --p;
    while (p > 0 && IsWordByte(text_.ByteAt(p - 1))) --p;
  }
  return p;
}

namespace {

enum class Target {
  NextChar,
  PreviousChar,
  NextWord,
  PreviousWord,
  NextRow,
  PreviousRow,
  NextPage,
  PreviousPage,
  RowStart,
  RowEnd,
  Start,
  End
};

struct KeyMove {
  QKeySequence::StandardKey move;
  QKeySequence::StandardKey select;
  Target target;
};

// MoveOf takes the first entry that matches, so an entry listed earlier wins when two key
// sequences coincide.
constexpr KeyMove kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Target::NextChar},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Target::PreviousChar},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Target::NextWord},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Target::PreviousWord},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Target::NextRow},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Target::PreviousRow},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Target::NextPage},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Target::PreviousPage},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Target::RowStart},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Target::RowEnd},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Target::Start},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Target::End},
};

// The key's move, and whether it extends the selection; null when the view has no use for it.
const KeyMove* MoveOf(const QKeyEvent* event, bool& select) {
  for (const KeyMove& m : kKeyMoves) {
    // select is overwritten on each entry, so it holds the result for the entry returned, or false
    // when none matches.
    select = event->matches(m.select);
    if (select || event->matches(m.move)) return &m;
  }
  return nullptr;
}

bool IsViewKey(const QKeyEvent* event) {
  bool select = false;
  // These are exactly the keys keyPressEvent handles; event() uses this to claim them over window
  // shortcuts.
  return event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) ||
         MoveOf(event, select) != nullptr;
}

}  // namespace

BulletinView::Position BulletinView::TargetOf(int target) const {
  const Position caret = text_.Caret();
  switch (static_cast<Target>(target)) {
    case Target::NextChar:
      // Going past the ends of the text is harmless: BulletinText::SetCaret clamps to [0, Size()].
      return caret + 1;
    case Target::PreviousChar:
      return caret - 1;
    case Target::NextWord:
      return WordStart(caret, true);
    case Target::PreviousWord:
      return WordStart(caret, false);
    case Target::NextRow:
      return RowMove(caret, 1);
    case Target::PreviousRow:
      return RowMove(caret, -1);
    case Target::NextPage:
      return RowMove(caret, RowsPerPage());
    case Target::PreviousPage:
      return RowMove(caret, -RowsPerPage());
    case Target::RowStart:
      return RowStart(caret, false);
    case Target::RowEnd:
      return RowStart(caret, true);
    case Target::Start:
      return 0;
    case Target::End:
      return text_.Size();
  }
  // Every Target is handled above; this return covers an int outside the enum.
  return caret;
}

void BulletinView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  bool select = false;
  const KeyMove* move = MoveOf(event, select);
  if (move == nullptr) {
    // Ignoring the key lets it propagate to the parent widgets.
    event->ignore();  // the window's own keys
    return;
  }
  // Left and right end a selection at its own edge before moving anywhere.
  if (!select && text_.HasSelection() && move->target == Target::NextChar) {
    // Without Shift, Right collapses a selection to its end and Left to its start, rather than
    // moving one byte from the caret.
    MoveCaret(text_.SelectionEnd(), false);
  } else if (!select && text_.HasSelection() && move->target == Target::PreviousChar) {
    MoveCaret(text_.SelectionStart(), false);
  } else {
    if (move->target == Target::NextPage || move->target == Target::PreviousPage) {
      // A page key turns the page, and the caret moves with it.
      const int step = verticalScrollBar()->pageStep();
      // The page turns by the page step first, then RowMove moves the caret by the same number of
      // rows.
      verticalScrollBar()->setValue(verticalScrollBar()->value() + (move->target == Target::NextPage ? step : -step));
    }
    MoveCaret(TargetOf(static_cast<int>(move->target)), select);
  }
}

void BulletinView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  selectingByMouse_ = true;
  // Shift-click extends the selection from the current anchor.
  MoveCaret(PositionAt(event->position().toPoint()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void BulletinView::mouseMoveEvent(QMouseEvent* event) {
  if (!selectingByMouse_ || !event->buttons().testFlag(Qt::LeftButton)) return;
  QPoint point = event->position().toPoint();
  // Dragged past the top or bottom: the text comes along a line at a time.
  if (point.y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
  // Each move event past an edge scrolls one line, so a steady drag scrolls only as fast as events
  // arrive.
  if (point.y() > viewport()->height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
  // The point is clamped into the viewport so PositionAt picks a position in the first or last
  // visible row.
  point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
  // The caret is set on the text directly, without MoveCaret's scrolling to the caret, so the view
  // stays where the drag placed it.
  text_.SetCaret(PositionAt(point), true);
  viewport()->update();
}

void BulletinView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  selectingByMouse_ = false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // On platforms with a primary selection, the mouse selection is also offered there when the
  // button is released.
  if (text_.HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void BulletinView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  Position start = at;
  Position end = at;
  while (start > 0 && IsWordByte(text_.ByteAt(start - 1))) --start;
  while (end < text_.Size() && IsWordByte(text_.ByteAt(end))) ++end;
  // A double-click on a non-word byte, or with no word bytes around it, leaves caret and selection
  // as they were.
  if (start == end) return;
  // The anchor goes to the word start first; MoveCaret then extends to the word end and scrolls it
  // into view.
  text_.SetCaret(start);
  MoveCaret(end, true);
}

void BulletinView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenu();
  // The menu deletes itself on close, so each right-click builds a fresh one reflecting the
  // current selection.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

QMenu* BulletinView::CreateContextMenu() {
  auto* menu = new QMenu(this);
  QAction* copy = menu->addAction(tr("&Copy"), this, &BulletinView::Copy);
  copy->setShortcut(QKeySequence::Copy);
  // Copy is enabled only when something is selected; Select All only when there is text.
  copy->setEnabled(text_.HasSelection());
  copy->setObjectName(QStringLiteral("Copy"));
  QAction* all = menu->addAction(tr("Select All"), this, &BulletinView::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(text_.Size() > 0);
  all->setObjectName(QStringLiteral("SelectAll"));
  return menu;
}

void BulletinView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void BulletinView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  // Without focus the caret is hidden and not blinking; paintEvent also draws it only when the
  // view has focus.
  caretShown_ = false;
  viewport()->update();
}

void BulletinView::RestartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0) {
    // Each phase, shown or hidden, lasts half the flash time; a flash time of 0 means a steady
    // caret.
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void BulletinView::timerEvent(QTimerEvent* event) {
  // Only the blink timer is handled here; any other timer goes to the base class.
  if (event->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  caretShown_ = !caretShown_;
  viewport()->update();
}

// Pending bytes are inserted before any user input, so clicks and key moves see the current text
// and positions.
void BulletinView::FlushBeforeInput(const QEvent* event) {
  if (!text_.HasPending()) return;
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
  // The view's keys are its own while it has the focus, not the window's shortcuts.
  if (event->type() == QEvent::ShortcutOverride && IsViewKey(static_cast<QKeyEvent*>(event))) {
    // Accepting ShortcutOverride makes Qt deliver the key as a KeyPress to this view instead of
    // firing a window shortcut.
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

bool BulletinView::viewportEvent(QEvent* event) {
  // Mouse and other input reach the viewport rather than the view, so pending text is flushed here
  // too.
  FlushBeforeInput(event);
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace korvan::ui
