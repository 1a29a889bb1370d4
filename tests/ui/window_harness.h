#pragma once
// One main window with its own decoder state, for the window tests: the Open dialog
// answers chosenPath, message boxes land in errors, and controls are found by name.

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/main_window/form1.h"

namespace korvan::uitest {

struct WindowHarness {
  korvan::DecoderState state;
  korvan::TelemetryReport report{state.Channels};
  korvan::ui::Form1 window{state, report};
  QStringList errors;
  QString chosenPath;  // empty: the Open dialog is cancelled

  WindowHarness() {
    window.SetErrorNotifier([this](const QString& message) { errors << message; });
    window.SetPathChooser([this](QWidget*) { return chosenPath; });
  }

  template <class T>
  T* Find(const QString& name) {
    T* widget = window.findChild<T*>(name);
    if (widget == nullptr) qFatal("no child named %s", qPrintable(name));
    return widget;
  }
  QAction* Action(const char* name) { return Find<QAction>(QString::fromLatin1(name)); }
  QLineEdit* Box(const char* base, int k) { return Find<QLineEdit>(QStringLiteral("%1_%2").arg(base).arg(k)); }
  QLineEdit* Value(int k) { return Box("Text1", k); }
  QLineEdit* Header(int i) { return Box("Text3", i); }
  QLineEdit* Counter() { return Find<QLineEdit>(QStringLiteral("Text2")); }
  QScrollBar* Scroll() { return Find<QScrollBar>(QStringLiteral("HScroll1")); }
  QRadioButton* Selector(int k) { return Find<QRadioButton>(QStringLiteral("Option1_%1").arg(k)); }
  QPlainTextEdit* Bulletins() { return Find<QPlainTextEdit>(QStringLiteral("RichTextBox1")); }
  korvan::ui::TelemetryChart* Chart() { return Find<korvan::ui::TelemetryChart>(QStringLiteral("MSChart1")); }
  QString Caption() { return Find<QGroupBox>(QStringLiteral("Frame1"))->title(); }
};

}  // namespace korvan::uitest
