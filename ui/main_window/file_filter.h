#pragma once
// The Open dialog's file types, written as pairs "Description|patterns|…" and shown by Qt.

#include <QString>
#include <QStringList>

namespace korvan::ui {

// "*.kss" stays the first choice; "*.kiss" files (what KISS tools write) are decoded as raw KISS.
inline constexpr char kLogFileFilter[] =
    "Log Files (*.kss)|*.kss|Raw KISS (*.kiss)|*.kiss|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";

// One Qt filter "Description (patterns)" per pair, in order. A pattern "*.*" becomes "*"
// (on this system it means every file, also those without a dot); a description's own
// "(…)" is replaced by the pair's patterns; an unpaired trailing description is dropped.
QStringList QtFileFilters(const QString& pairs);

}  // namespace korvan::ui
