#pragma once
// Small archives for the history window's tests: passes from our generator, imported as
// korvan-decode --archive would, in a scratch folder of their own.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "archive/import.h"
#include "archive/store.h"
#include "tools/sample_pass.h"

namespace korvan::uitest {

// 20 s between telemetry frames; passes of passFrames frames, gapSeconds apart. rawKiss: for a
// .kiss log or a KISS stream; telemetryEnds, when given, gets the bytes up to the end of each
// telemetry frame.
inline std::string PassesLog(int telemetry, int passFrames, std::int64_t gapSeconds, bool rawKiss = false,
                             std::vector<std::size_t>* telemetryEnds = nullptr) {
  sample::Options options;
  options.telemetryFrames = telemetry;
  options.passFrames = passFrames;
  options.passGapSeconds = gapSeconds;
  options.rawKiss = rawKiss;
  std::string bytes;
  sample::Generate(options, [&bytes, telemetryEnds](const sample::Frame& frame) {
    bytes += frame.kiss;
    if (telemetryEnds != nullptr && frame.kind == sample::FrameKind::Telemetry) telemetryEnds->push_back(bytes.size());
  });
  return bytes;
}

struct TestArchive {
  QTemporaryDir dir;
  QString archive = dir.filePath(QStringLiteral("history.db"));

  std::string Location() const { return QFile::encodeName(archive).toStdString(); }
  QString WriteLog(const QString& name, const std::string& bytes) const {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
      qFatal("cannot write %s", qPrintable(path));
    }
    return path;
  }
  // Imports the log at path; false (with the reason on the test's output) when that fails.
  bool Import(const QString& path, const std::string& station) const {
    const auto store = archive::OpenArchive(Location());
    const archive::ImportResult result = archive::ImportLog(*store, QFile::encodeName(path).toStdString(), station);
    if (!result.ok) qWarning("import failed: %s", result.error.c_str());
    return result.ok;
  }
  std::unique_ptr<archive::Store> Open() const {
    return archive::OpenArchive(Location(), {.mode = archive::OpenMode::Read});
  }
};

}  // namespace korvan::uitest
