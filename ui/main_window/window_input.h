#pragma once
// Small pieces of the main window's keyboard and mouse handling.

#include <QString>

class QButtonGroup;
class QMimeData;
class QScrollBar;

namespace korvan::ui {

// Arrow keys on a selector select its neighbour, as in a radio group: Up and Down the
// previous and next channel (across columns), Left and Right the channel beside it in
// the next column. rowsPerColumn is the grid's column height.
void SelectWithArrowKeys(QButtonGroup* selectors, int rowsPerColumn);

// The frame scroll bar's keys: arrows step one frame, PageUp and PageDown a page (its page
// step), Home and End go to the first and last frame. (A scroll bar ignores them by itself.)
void BrowseWithKeys(QScrollBar* bar);

// The log a drag carries: exactly one local file named *.kss or *.kiss; empty for anything else.
QString DroppedLog(const QMimeData* mime);

}  // namespace korvan::ui
