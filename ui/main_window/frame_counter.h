#pragma once
// The frame counter "#n / N" in its small box. A long log's numbers do not fit the box in the
// window's font, and a line edit then shows the end of the text, hiding the frame number:
// the text is set in the narrowest readable form that fits, the frame number kept whole.

#include <QFont>
#include <QString>

class QLineEdit;

namespace korvan::ui {

// "#n / N", or "#0 / 0" when nothing is stored.
QString CounterText(int position, int count);

// A count in at most three significant digits and a unit, rounded down so it is never
// overstated: 100000 -> "100k", 1234567 -> "1.23M".
QString ShortCount(int count);

struct CounterLook {
  QString text;
  QFont font;
};

// The first of these that fits width pixels in base or a condensed or smaller form of it:
// "#n / N", "#n/N", "#n/N" with N shortened ("1.2M", "100k"), and "#n" alone.
CounterLook FitCounter(int position, int count, const QFont& base, int width);

// Sets box to the fitting form; its tool tip always carries the whole text.
void ShowCounter(QLineEdit* box, const QFont& base, int position, int count);

}  // namespace korvan::ui
