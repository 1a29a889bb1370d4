#pragma once
// The one text form of a stored value, wherever it is shown, written or charted.

#include <string>
#include <string_view>

namespace korvan {

// At most seven significant digits, a leading zero, no trailing zeros, no point
// for whole numbers, "." as the decimal separator whatever the locale, and
// never "-0". Non-finite values give "nan", "inf" or "-inf".
std::string ValueText(float value);

// Writes ValueText(value) into out (at least 32 bytes) and returns its length.
std::size_t WriteValueText(float value, char* out);

}  // namespace korvan
