#include "archive/copy.h"

#include <algorithm>

#include "archive/import.h"

namespace korvan::archive {
namespace {

// The destination's log for this reception, if it holds it.
std::optional<std::int64_t> SameReception(Store& to, const ArchivedLog& log) {
  for (auto d = log.digests.rbegin(); d != log.digests.rend(); ++d) {
    if (const auto found = to.FindLog(d->sha256)) return found;
  }
  if (log.digests.empty()) return to.FindUndigestedLog(log.log);
  return std::nullopt;
}

// The archived sizes of the log that the destination lacks past its own largest: the copy
// grows it to them (a smaller one it lacks would shrink its size).
void GrowTo(Store& to, std::int64_t id, const ArchivedLog& log) {
  std::int64_t largest = 0;
  for (const LogDigest& d : to.LogSizesBelow(INT64_MAX)) {
    if (d.log == id) largest = std::max(largest, d.size);
  }
  for (const LogDigest& d : log.digests) {
    if (d.size > largest) to.GrowLog(id, d.size, d.sha256);
  }
}

}  // namespace

void CopyArchive(Store& from, Store& to, const std::function<void(const LogCopied&)>& copied) {
  for (const ArchivedLog& log : from.Logs()) {
    WriteTransaction transaction(to);
    LogWriter writer(to);
    const std::optional<std::int64_t> known = SameReception(to, log);
    if (known) {
      writer.SetLog(*known, to.Progress(*known));
      GrowTo(to, *known, log);
    } else {
      if (to.HoldsNoFrames()) writer.NothingToMatch();
      // Added at its smallest archived size, then grown: every size stays known.
      NewLog added = log.log;
      if (!log.digests.empty()) {
        added.size = log.digests.front().size;
        added.sha256 = log.digests.front().sha256;
      }
      const std::int64_t id = to.AddLog(added);
      writer.SetLog(id);
      for (std::size_t i = 1; i < log.digests.size(); ++i) to.GrowLog(id, log.digests[i].size, log.digests[i].sha256);
    }
    // The kinds one after another: matching is per kind, so their interleaving (which the
    // archive does not keep) changes nothing.
    for (const FrameKind kind : {FrameKind::Time, FrameKind::Telemetry, FrameKind::Bulletin}) {
      from.ForEachSource(log.id, kind, [&](const SourcedFrame& frame) {
        writer.AddPlaced(kind, frame.position, frame.bytes, frame.interval, frame.reception);
        if (writer.Pending() >= WriterFeed::kImportBatch) writer.FlushSome();
      });
    }
    writer.Flush();
    transaction.Commit();
    if (copied) copied({log, known.has_value(), writer.Counts()});
  }
}

}  // namespace korvan::archive
