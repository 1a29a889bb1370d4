#pragma once
// File > Add to Archive…: the open log's pass added to an archive the user names (a file or a
// PostgreSQL server).

#include <QString>

class QWidget;

namespace korvan::ui {

// Adds the log at logPath to the archive at archivePath (a file or a postgresql:// URI); the message for the user, and
// ok false when nothing could be added.
QString AddLogToArchive(const QString& archivePath, const QString& logPath, bool& ok);

// Asks for the archive (an existing one or a new name), adds the log and says how it went;
// the archive's path when the log is in it, else an empty text.
QString AskAndAddLogToArchive(QWidget* parent, const QString& logPath);

}  // namespace korvan::ui
