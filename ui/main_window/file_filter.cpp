/*
 * Turns a "Description|patterns|…" string into one Qt filter string per pair, each description's
 * own bracketed patterns replaced by the pair's.
 */
#include "ui/main_window/file_filter.h"

#include <QRegularExpression>

namespace korvan::ui {

QStringList QtFileFilters(const QString& pairs) {
  // Matches one trailing bracketed group and the blanks around it, e.g. " (*.kss)".
  static const QRegularExpression kOwnPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList filters;
  // Walks pairs; i + 1 < size stops before a description with no patterns.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    description.remove(kOwnPatterns);
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      patterns << (trimmed == QLatin1String("*.*") ? QStringLiteral("*") : trimmed);
    }
    // A pair whose patterns are all empty shows every file.
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    filters << description.trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

}  // namespace korvan::ui
