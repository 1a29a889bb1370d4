#pragma once
// Frame bytes as the characters the window shows.

#include <QString>
#include <string_view>

namespace korvan::ui {

// Every byte becomes one character of the 8-bit code page (NUL included).
QString FrameText(std::string_view bytes);

}  // namespace korvan::ui
