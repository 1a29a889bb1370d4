#pragma once
// Go to Frame: what the user typed, a frame number or a time, as a stored frame.

#include <QString>
#include <functional>
#include <string_view>

class QWidget;

namespace korvan::ui {

struct FrameChoice {
  int frame = 0;  // 1..count, or 0 when nothing matches
  QString error;  // why not, for the user
};

// text is a frame number 1..count, or a time "hh:mm" or "hh:mm:ss": the first frame stamped
// with that time, else the first stamped later (in log order). timeOf(n) is the raw time of
// frame n. Blanks around the text are ignored; anything else is an error.
FrameChoice FindFrame(const QString& text, int count, const std::function<std::string_view(int)>& timeOf);

// Asks for the text (Ctrl+G); empty when cancelled.
using GoToChooser = std::function<QString(QWidget* parent, int count)>;
GoToChooser DialogGoToChooser();

}  // namespace korvan::ui
