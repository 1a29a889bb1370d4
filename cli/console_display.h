#pragma once
// The decode pass's display on the command line: nothing is shown while it runs;
// bulletins are kept for the bulletin file when one is asked for.

#include <string>
#include <string_view>

#include "decode/display.h"

namespace korvan::cli {

class ConsoleDisplay : public QuietDisplay {
 public:
  explicit ConsoleDisplay(bool keepBulletins) : keepBulletins_(keepBulletins) {}

  void AppendBulletinText(std::string_view text, Rgb) override {
    if (keepBulletins_) bulletins_ += text;
  }

  // Raw bytes, exactly as the bulletin view would receive them.
  const std::string& Bulletins() const { return bulletins_; }

 private:
  bool keepBulletins_;
  std::string bulletins_;
};

}  // namespace korvan::cli
