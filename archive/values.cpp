// The numbers the archive keeps for each reading, shared by every storage.
#include <array>
#include <charconv>
#include <chrono>

#include "archive/store.h"
#include "decode/telemetry.h"

namespace korvan::archive {
namespace {

class ArchivedValues {
 public:
  ArchivedValues() {
    const ConversionTable& table = Conversions();
    for (int k = 0; k < kChannelCount; ++k) {
      for (int raw = 0; raw < 256; ++raw) {
        const std::string_view text = table.Text(k, static_cast<std::uint8_t>(raw));
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        values_[static_cast<std::size_t>(k) * 256 + static_cast<std::size_t>(raw)] = value;
      }
    }
  }
  const double* Table() const { return values_.data(); }

 private:
  std::array<double, static_cast<std::size_t>(kChannelCount) * 256> values_{};
};

const ArchivedValues& TheArchivedValues() {
  static const ArchivedValues values;
  return values;
}

}  // namespace

double ArchivedValue(int channel, std::uint8_t raw) {
  return TheArchivedValues().Table()[static_cast<std::size_t>(channel) * 256 + raw];
}

const double* ArchivedValueTable() { return TheArchivedValues().Table(); }

Instant NowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace korvan::archive
