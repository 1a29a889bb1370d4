#pragma once
// Frame bytes as the characters the window shows.

#include <QString>
#include <string_view>

namespace korvan::ui {

// Every byte becomes one character of the 8-bit code page (NUL included).
QString FrameText(std::string_view bytes);

// As FrameText, but each CR LF or lone CR becomes one line feed: a text view counts a line
// break as one position, whatever ended the line in the frame.
QString FrameLines(std::string_view bytes);

}  // namespace korvan::ui
