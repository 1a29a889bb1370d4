/*
 * Adds an open log's pass to an archive and turns the outcome into one message for the user.
 * AddLogToArchive opens the archive for bulk loading, imports the log and composes the counts into
 * a sentence. AskAndAddLogToArchive asks for the location, runs the import under a wait cursor and
 * shows the message as information or warning depending on ok.
 */
#include "ui/main_window/archive_action.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QWidget>

#include "archive/import.h"
#include "ui/common/archive_location_dialog.h"

namespace korvan::ui {

QString AddLogToArchive(const QString& archivePath, const QString& logPath, bool& ok) {
  // ok starts false so that every early return and the caught archive error report failure; it
  // turns true only once the import itself succeeded.
  ok = false;
  if (logPath.isEmpty()) return QStringLiteral("Open a log first: its pass is what goes into the archive.");
  try {
    // A new archive takes its first log in one write of each page, then turns to WAL.
    const std::unique_ptr<archive::Store> store =
        archive::OpenArchive(QFile::encodeName(archivePath).toStdString(), {.mode = archive::OpenMode::BulkLoad});
    const archive::ImportResult result = archive::ImportLog(*store, QFile::encodeName(logPath).toStdString(), {});
    if (!result.ok) return QString::fromLocal8Bit(result.error) + QStringLiteral("; nothing was added.");
    ok = true;
    // A log already in the archive still counts as success: ok stays true, so the caller still
    // gets the archive path back.
    if (result.alreadyArchived) return QStringLiteral("%1 is already in the archive: nothing added.").arg(logPath);
    const archive::ArchiveCounts& c = result.counts;
    QString message = QStringLiteral(
                          "Added to %1: %2 new telemetry frames (%3 already archived), %4 new time frames, %5 new "
                          "bulletins.")
                          .arg(archivePath)
                          .arg(c.newTelemetry)
                          .arg(c.knownTelemetry)
                          .arg(c.newTimeFrames)
                          .arg(c.newBulletins);
    if (result.grown) {
      message += QStringLiteral(" The log begins with one archived before: only what follows was added.");
    }
    if (c.cutTelemetry > 0) {
      message += QStringLiteral(" The last telemetry frame, cut off by the end of the log, was left out.");
    }
    return message;
  } catch (const archive::ArchiveError& e) {
    return QString::fromLocal8Bit(e.what());
  }
}

QString AskAndAddLogToArchive(QWidget* parent, const QString& logPath) {
  const QString archivePath = ArchiveLocationDialog::Ask(parent, QStringLiteral("Add to Archive"), QString(), true);
  // An empty path from the dialog ends here, with no message shown and an empty result.
  if (archivePath.isEmpty()) return {};
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool ok = false;
  const QString message = AddLogToArchive(archivePath, logPath, ok);
  QApplication::restoreOverrideCursor();
  if (ok) {
    QMessageBox::information(parent, QStringLiteral("Add to Archive"), message);
  } else {
    QMessageBox::warning(parent, QStringLiteral("Add to Archive"), message);
  }
  // Only a successful add yields the path, so an empty result tells the caller that the log is not
  // in any archive.
  return ok ? archivePath : QString();
}

}  // namespace korvan::ui
