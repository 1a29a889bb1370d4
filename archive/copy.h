#pragma once
// Copying one archive into another (SQLite and PostgreSQL, either way) through the identity
// rule: each log of the source is replayed into the destination as a reception, so a log the
// destination holds already adds nothing, and frames other stations brought gain a source.

#include <cstdint>
#include <functional>

#include "archive/log_writer.h"
#include "archive/store.h"

namespace korvan::archive {

struct LogCopied {
  const ArchivedLog& log;
  bool known = false;    // the destination held this reception already (perhaps shorter)
  ArchiveCounts counts;  // what it added; the earlier* counts: frames it held already
};

// Copies every log of `from` into `to`, one unit of work of `to` per log (a failure leaves the
// logs copied before it; copying again goes on from there). A log is the same reception when
// the destination knows one of its digests, or, for a log kept without any (a live session that
// did not end whole), its path, station and start; then only its frames past what the
// destination holds are added. Each frame keeps its bytes, its interval (as narrowed in the
// source), its place in the log and the reception time of that source. Throws ArchiveError.
void CopyArchive(Store& from, Store& to, const std::function<void(const LogCopied&)>& copied = {});

}  // namespace korvan::archive
