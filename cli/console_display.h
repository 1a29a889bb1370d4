#pragma once
// The decode pass's display on the command line: nothing is shown while it runs;
// bulletins are kept for the bulletin file when one is asked for.

#include <string>
#include <string_view>

#include "decode/display.h"

namespace korvan::cli {

class ConsoleDisplay : public Display {
 public:
  explicit ConsoleDisplay(bool keepBulletins) : keepBulletins_(keepBulletins) {}

  void ShowSource(std::string_view) override {}
  void AppendBulletinText(std::string_view text, Rgb) override {
    if (keepBulletins_) bulletins_ += text;
  }
  void ShowDate(std::string_view) override {}
  void ShowTime(std::string_view) override {}
  void ShowLeadText(std::string_view) override {}
  void SetWaitCursor(bool) override {}
  void PumpEvents() override {}
  void FinishPass() override {}

  // Raw bytes, exactly as the bulletin view would receive them.
  const std::string& Bulletins() const { return bulletins_; }

 private:
  bool keepBulletins_;
  std::string bulletins_;
};

}  // namespace korvan::cli
