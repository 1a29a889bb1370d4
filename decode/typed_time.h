#pragma once
// The one grammar of an instant a person types: on the command line, in Go to Frame and in the
// history window's fields alike.

#include <optional>
#include <string>
#include <string_view>

#include "decode/calendar.h"

namespace korvan {

// What a typed instant names: the instant, or why the text names none.
struct TypedTime {
  std::optional<UnixSeconds> instant;
  // A date alone: instant is its midnight, UTC; a range's end may mean the whole day.
  bool dateOnly = false;
  // One line, for the person who typed it; empty when instant holds.
  std::string error;
};

// "2027-05-03", "2027-05-03 09:20", "2027-05-03 09:20:00" or "2027-05-03T09:20:00", then
// optionally "Z", "UTC", "+02:00", "+0200" or "+02" (a zone goes with a time). Without a zone
// the time is UTC. Spaces around the text are ignored.
TypedTime ParseTypedTime(std::string_view text);

}  // namespace korvan
