#pragma once
// Pieces both windows are built from: labels, rules and the centring on first show.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace korvan::ui {

// The stand-in font is a little wider than the one the layout was drawn for: a label
// grows to the right when its text would otherwise be cut off, never narrower than drawn.
void SetLabelText(QLabel* label, const QString& text, int width);
QLabel* AddLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry);
// A one-pixel horizontal line from x1 to x2 at y, all in twips.
void AddRule(QWidget* parent, const QString& name, int x1, int x2, int y);
// The frame around a window's client area: the platform's once it knows it (X11 only once the
// window manager has framed the shown window); before that, an estimate from the style's title
// bar height and frame width, so that a window fitted on first show keeps its title bar on screen.
QMargins FrameMargins(const QWidget* window);
// The largest client size whose frame fits the available area of the window's screen.
QSize ClientRoom(const QWidget* window);
// Moves a window so that its frame is centred on centre as far as the available area allows:
// it never reaches past the right or bottom edge, and its top left is never off the area.
void PlaceOnScreen(QWidget* window, const QPoint& centre);
// Moves a window that grew past the right or bottom edge of the available area back onto it.
void KeepOnScreen(QWidget* window);
// Centres a window without an owner on its screen, its top left never off the available area.
void CentreOnScreen(QWidget* window);

}  // namespace korvan::ui
