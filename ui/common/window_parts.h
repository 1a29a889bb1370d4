#pragma once
// Pieces both windows are built from: labels, rules and the centring on first show.

#include <QRect>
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
// Centres a window without an owner on its screen, its top left never off the available area.
void CentreOnScreen(QWidget* window);

}  // namespace korvan::ui
