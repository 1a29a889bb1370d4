/*
 * Runs the checks made before anything is written. FilesOfRun lists every file a run reads or
 * writes: the LOGs, each named output, and the report paths derived beside the logs.
 * FindSharedFile compares those files in pairs: existing ones by device and inode, missing ones by
 * where they would be created. FindLogInTheWay refuses to let a replaced output overwrite a log.
 * FindLogWithoutReportPlace finds LOGs that have no folder beside them for a derived report.
 */
#include "cli/file_identity.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "decode/file_io.h"
#include "report/telemetry_report.h"

namespace korvan::cli {
namespace {

namespace fs = std::filesystem;

struct Identity {
  bool exists = false;
  // Pipes, terminals and devices are not comparable. Two uses of the same terminal, such as
  // standard input and standard output, are therefore never called the same file.
  bool comparable = false;  // a regular file, or not there yet
  dev_t device = 0;
  ino_t inode = 0;
  fs::path resolved;  // for files not there yet: where opening them would create them
};

Identity FromStat(const struct stat& info) {
  Identity id;
  id.exists = true;
  id.comparable = S_ISREG(info.st_mode);
  id.device = info.st_dev;
  id.inode = info.st_ino;
  return id;
}

// Where a new file at path would be created: dangling symbolic links followed, the rest
// resolved through its folders.
fs::path WhereCreated(fs::path path) {
  std::error_code ec;
  // Following stops after 40 hops, so a loop of links cannot run forever. A dangling link is
  // followed to the file that opening it would create.
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : resolved;
}

Identity IdentityOf(const RunFile& file) {
  struct stat info {};
  if (file.path == kStdin) {
    // "-" is standard input when it names a LOG, and standard output when it names an output.
    const int fd = file.isLog ? STDIN_FILENO : STDOUT_FILENO;
    return ::fstat(fd, &info) == 0 ? FromStat(info) : Identity{};
  }
  // stat follows symbolic links, so a link and its target get the same device and inode.
  if (::stat(file.path.c_str(), &info) == 0) return FromStat(info);
  Identity id;
  id.comparable = true;
  id.resolved = WhereCreated(file.path);
  return id;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  // A file that exists never matches one that does not.
  if (!a.comparable || !b.comparable || a.exists != b.exists) return false;
  // Missing files match when their resolved creation paths are equal.
  return a.exists ? a.device == b.device && a.inode == b.inode : a.resolved == b.resolved;
}

// True when path, or a symbolic link it leads through, lies in /proc: /dev/stdin, /dev/fd/3 and
// /proc/self/fd/0 name a descriptor, not a file with a folder a report could go into.
bool NamesADescriptor(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct statfs on {};
    // /dev/stdin leads to /proc/self/fd/0, whose folder lies on a proc file system, so it is
    // caught on the second hop.
    if (::statfs(folder.c_str(), &on) == 0 && on.f_type == PROC_SUPER_MAGIC) return true;
    if (!fs::is_symlink(path, ec)) return false;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return false;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return false;
}

std::string Describe(const RunFile& file) {
  if (file.path == kStdin) return file.isLog ? "standard input (LOG)" : "standard output (" + file.role + ")";
  return "'" + file.path + "' (" + file.role + ")";
}

}  // namespace

std::vector<RunFile> FilesOfRun(const Options& options) {
  std::vector<RunFile> files;
  for (const std::string& log : options.logPaths) files.push_back({"LOG", log, true});
  for (const std::string& log : options.archiveLogs) files.push_back({"LOG", log, true});
  // Without --report, each log's report goes beside it (the recording's, in live mode).
  const std::vector<std::string> sources = options.Live() ? std::vector{options.recordPath} : options.logPaths;
  for (const OutputFile& output : Outputs()) {
    const std::string& path = options.*output.path;
    if (!path.empty()) files.push_back({std::string(output.role), path, false, output.kind});
    // Derived report paths are added only for the report row, when no --report path and no
    // --no-report were given.
    if (output.path != &Options::reportPath || options.noReport || !path.empty()) continue;
    for (const std::string& source : sources) {
      if (source == kStdin) continue;
      const std::string derived = DeriveReportPath(source);
      if (!SameFile(derived, source)) files.push_back({"report of '" + source + "'", derived});
    }
  }
  return files;
}

std::optional<std::string> FindSharedFile(const std::vector<RunFile>& files) {
  std::vector<Identity> ids;
  // Identities are taken once, then every pair is compared. The first match in list order is
  // reported, and LOGs come first in the list.
  for (const RunFile& file : files) ids.push_back(IdentityOf(file));
  for (std::size_t a = 0; a < files.size(); ++a) {
    for (std::size_t b = a + 1; b < files.size(); ++b) {
      if (SameIdentity(ids[a], ids[b])) {
        return Describe(files[a]) + " and " + Describe(files[b]) + " are the same file";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindLogInTheWay(const std::vector<RunFile>& files) {
  for (const RunFile& file : files) {
    // Recordings are appended to and archives are updated in place, so only outputs that are
    // written anew are checked. Standard output has no file to protect.
    if (file.isLog || file.kind != OutputKind::Replaced || file.path == kStdout) continue;
    if (auto refusal = RefuseToReplaceLog(file.role, file.path)) return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> FindLogWithoutReportPlace(const Options& options) {
  // The check matters only when each report is placed beside its log.
  if (options.Live() || options.Archive() || options.noReport || !options.reportPath.empty()) return std::nullopt;
  for (const std::string& log : options.logPaths) {
    if (log == kStdin) continue;
    struct stat info {};
    // A LOG that is not there fails as the pass opens it.
    if (::stat(log.c_str(), &info) != 0) continue;
    std::string what;
    // Descriptor names are checked before the file type. Regular files and folders pass this
    // check.
    if (NamesADescriptor(log)) {
      what = "names an open descriptor, not a file";
    } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      what = S_ISFIFO(info.st_mode)                           ? "is a pipe"
             : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "is a device"
                                                              : "is not a regular file";
    }
    if (what.empty()) continue;
    return "'" + log + "' " + what +
           ", so there is no place beside it for a report: give --report FILE or --no-report; nothing was written";
  }
  return std::nullopt;
}

}  // namespace korvan::cli
