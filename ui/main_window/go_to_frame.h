#pragma once
// Go to Frame: what the user typed, a frame number, a time or a date and time, as a stored frame.

#include <QString>
#include <functional>
#include <string_view>

#include "decode/calendar.h"

class QWidget;

namespace korvan::ui {

struct FrameChoice {
  int frame = 0;  // 1..count, or 0 when nothing matches
  QString error;  // why not, for the user
};

// What a stored frame is stamped with: its time text (raw bytes) and its satellite time.
struct FrameStamp {
  std::string_view time;
  SatelliteTime satelliteTime;
};

// text is a frame number 1..count ("#" before it allowed), a date and time "yyyy-mm-dd hh:mm"
// or "yyyy-mm-dd hh:mm:ss" (a "T" for the blank too), or a time "hh:mm" or "hh:mm:ss".
// Where frames carry satellite times, a date and time goes to the frame nearest to that
// instant, and a time alone to the frame nearest to the first such time of day from the
// first frame on (so "00:30" on a log from 09:12 to 01:51 is the next day's); the first of
// equally near frames wins. Without satellite times a time goes to the first frame stamped
// with it, else the first stamped later (in log order), and a date cannot be found.
// stampOf(n) is frame n's stamp. Blanks around the text are ignored; anything else is an error.
FrameChoice FindFrame(const QString& text, int count, const std::function<FrameStamp(int)>& stampOf);

// Asks for the text (Ctrl+G); empty when cancelled.
using GoToChooser = std::function<QString(QWidget* parent, int count)>;
GoToChooser DialogGoToChooser();

}  // namespace korvan::ui
