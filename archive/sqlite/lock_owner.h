#pragma once
// SQLite's unix storage locks its files with POSIX record locks, which belong to the process
// and the file: closing any descriptor of the file anywhere in the process (a file dialog
// identifying the folder's files, a thumbnailer, a library that peeks) releases every lock the
// process holds on it. Another program then sees the archive unused, checkpoints it and
// deletes the write-ahead log our connections still write into.
//
// KeepArchiveLocksOwnDescriptor makes SQLite's locks immune to that: it takes them as
// open-file-description locks, all on one private descriptor per file of the process, which
// only SQLite's own last close of that file closes. They conflict with other programs' POSIX
// locks exactly as before, and every connection of the process still shares one owner per
// file, as SQLite's own bookkeeping expects. Once per process, before the first connection
// opens; thread-safe. False when SQLite's storage offers no way to do it (the locks stay
// POSIX).

namespace korvan::archive {

bool KeepArchiveLocksOwnDescriptor();

}  // namespace korvan::archive
