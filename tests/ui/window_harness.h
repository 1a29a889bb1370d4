#pragma once
// One main window with its own decoder state, for the window tests: the Open dialog
// answers chosenPath, message boxes land in errors, and controls are found by name.

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "decode/decode_pass.h"
#include "report/telemetry_report.h"
#include "ui/chart/telemetry_chart.h"
#include "ui/main_window/bulletin_view.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/pass_presenter.h"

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

  // Waits until the file pass running (if any) has ended; false when it has not in a minute.
  bool WaitForPass() {
    return QTest::qWaitFor([this] { return !window.Presenter().PassRunning(); }, 60000);
  }
  // File > Open of path as the window's OpenLog does it, returning once the pass has ended.
  void OpenAndWait(const QString& path) {
    window.OpenLog(path);
    if (!WaitForPass()) qFatal("the pass over %s did not end", qPrintable(path));
  }
  // Runs action once, on the event loop, as soon as the running pass first shows its progress:
  // as a user's input would, between two slices of the pass.
  void AtFirstProgress(std::function<void()> action) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&window.Presenter(), &korvan::ui::PassPresenter::BulletinsDue, &window,
                                   [connection, action = std::move(action), this] {
                                     QObject::disconnect(*connection);
                                     QTimer::singleShot(0, &window, action);
                                   });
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
  korvan::ui::BulletinView* Bulletins() { return Find<korvan::ui::BulletinView>(QStringLiteral("RichTextBox1")); }
  korvan::ui::TelemetryChart* Chart() { return Find<korvan::ui::TelemetryChart>(QStringLiteral("MSChart1")); }
  QString Caption() { return Find<QGroupBox>(QStringLiteral("Frame1"))->title(); }
};

}  // namespace korvan::uitest
