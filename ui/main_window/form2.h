#pragma once
// The Info window: program title, version and date, contact lines. Nothing on it acts.

#include <QDialog>

#include "korvan_version.h"

namespace korvan::ui {

inline constexpr char kInfoTitle[] = "KORVAN Telemetry Decoder";
inline constexpr const char* kVersion = kKorvanVersion;
inline constexpr char kVersionDate[] = "21.03.2006";
inline constexpr char kNotice[] = "KORVAN decoder project";
inline constexpr char kHomepage[] = "www.example.org/korvan";
inline constexpr char kEmail[] = "korvan@example.org";

class Form2 : public QDialog {
  Q_OBJECT

 public:
  explicit Form2(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool centred_ = false;
};

}  // namespace korvan::ui
