// korvan-decode refuses a run in which two of its files are one file, however they are spelled,
// before it writes anything.

#include "cli/file_identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/decoder_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/ax25_encoder.h"

namespace korvan::cli {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchDir;

// Records each entry by its path relative to root. A link maps to "-> target" and a directory to
// "<dir>"; anything else maps to its bytes. is_symlink does not follow the link, so a dangling
// link is recorded, not read. Comparing two snapshots catches any new file, changed contents, or
// changed link.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    entries[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                    : entry.is_directory() ? "<dir>"
                                           : ReadBytes(entry.path().string());
  }
  return entries;
}

// A local port with nothing listening: a run that wrongly got as far as connecting finds no one.
int UnusedPort() {
  // Binds loopback port 0 so the system picks a free port, reads it back with getsockname, then
  // closes the socket so nothing listens there. If any step fails, the test is marked failed.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no local port";
  }
  ::close(s);
  return ntohs(address.sin_port);
}

// Runs korvan-decode; a run still going after 10 s (live mode that was not refused) is killed.
int RunBounded(const std::vector<std::string>& args, const std::string& in, const std::string& out,
               const std::string& err) {
  // In the child-process helpers, a pid of 0 means the decoder did not start.
  const pid_t pid = testing::StartDecoder(args, out, err, in);
  if (pid == 0) return -1;
  int status = 0;
  // 1000 polls 10 ms apart give about 10 s. A killed run returns -1, so it can never pass the
  // check for exit code 2.
  for (int waited = 0; waited < 1000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return testing::ExitCode(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// setUp may be empty; it is called only when set. args is a function because every path depends on
// the scratch folder made for that case.
struct ClashCase {
  const char* name;
  std::function<void(const ScratchDir&)> setUp;
  std::function<std::vector<std::string>(const ScratchDir&)> args;
  std::string stdinFile = "";  // in the scratch folder; /dev/null when empty
};

TEST(FileIdentity, TwoNamesForOneFileAreRefusedBeforeAnythingIsWritten) {
  // A real log, one telemetry frame and one bulletin, so a run that was not refused would write
  // its outputs and change the snapshot.
  const std::string log = encoder::TelemetryFrame({}) + encoder::BulletinFrame("LSTAT", "hello");
  const int port = UnusedPort();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  // Each case names one file in two ways: a ./ path, a dangling or folder symlink, a hard link, a
  // derived report (a LOG pass.kss or pass.kiss reports to pass.tlm, and r.kiss to r.tlm), or
  // standard input. In ALogIsAnotherLogsReport, older.kss is never written, so the refusal must
  // come from names alone. Live cases connect to an unused port, so a run that is not refused
  // hangs until it is killed.
  const ClashCase cases[] = {
      {"CsvOverTheDerivedReport",
       {},
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--csv", d.Path("pass.tlm"), d.Path("pass.kss")};
       }},
      {"ReportAndBulletinsSpelledApart",
       {},
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--report", d.Path("r.out"), "--bulletins", d.Path("./r.out"),
                                         d.Path("pass.kss")};
       }},
      {"BulletinsThroughADanglingSymlinkToTheCsv",
       [](const ScratchDir& d) { fs::create_symlink("out.csv", d.Path("link.txt")); },
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--csv", d.Path("out.csv"), "--bulletins", d.Path("link.txt"),
                                         d.Path("pass.kss")};
       }},
      {"CsvAndBulletinsHardLinked",
       [](const ScratchDir& d) {
         d.Write("kept.txt", "keep me");
         fs::create_hard_link(d.Path("kept.txt"), d.Path("hard.txt"));
       },
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--csv", d.Path("kept.txt"), "--bulletins", d.Path("hard.txt"),
                                         d.Path("pass.kss")};
       }},
      {"NewFileThroughAFolderLink",
       [](const ScratchDir& d) {
         fs::create_directory(d.Path("sub"));
         fs::create_directory_symlink("sub", d.Path("alias"));
       },
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--csv", d.Path("alias/x.csv"), "--bulletins", d.Path("sub/../sub/x.csv"),
                                         d.Path("pass.kss")};
       }},
      {"ReportIsTheLogSpelledApart",
       {},
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--report", d.Path("./pass.kss"), d.Path("pass.kss")};
       }},
      {"CsvIsALogLinkedByName", [](const ScratchDir& d) { fs::create_symlink("pass.kss", d.Path("pass-link.kss")); },
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--csv", d.Path("pass-link.kss"), d.Path("pass.kss")};
       }},
      {"TwoLogsWithOneDerivedReport", [&](const ScratchDir& d) { d.Write("pass.kiss", log); },
       [](const ScratchDir& d) {
         return std::vector<std::string>{d.Path("pass.kss"), d.Path("pass.kiss")};
       }},
      {"ALogIsAnotherLogsReport", [&](const ScratchDir& d) { d.Write("older.tlm", log); },
       [](const ScratchDir& d) {
         return std::vector<std::string>{d.Path("older.tlm"), d.Path("older.kss")};
       }},
      {"OneLogTwice",
       {},
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--no-report", d.Path("pass.kss"), d.Path("./pass.kss")};
       }},
      {"StandardInputIsTheReport",
       {},
       [](const ScratchDir& d) {
         return std::vector<std::string>{"--report", d.Path("pass.kss"), "-"};
       },
       "pass.kss"},
      {"LiveCsvIsTheRecording",
       {},
       [=](const ScratchDir& d) {
         return std::vector<std::string>{"--kiss-tcp",     endpoint, "--record",
                                         d.Path("r.kiss"), "--csv",  d.Path("./r.kiss")};
       }},
      {"LiveBulletinsLinkToTheRecording", [](const ScratchDir& d) { fs::create_symlink("r.kiss", d.Path("b.txt")); },
       [=](const ScratchDir& d) {
         return std::vector<std::string>{"--kiss-tcp",     endpoint,      "--record",
                                         d.Path("r.kiss"), "--bulletins", d.Path("b.txt")};
       }},
      {"LiveCsvIsTheRecordingsReport",
       {},
       [=](const ScratchDir& d) {
         return std::vector<std::string>{"--kiss-tcp",     endpoint, "--record",
                                         d.Path("r.kiss"), "--csv",  d.Path("r.tlm")};
       }},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Output is captured in a second folder, so the captured files stay outside the snapshot being
    // compared.
    ScratchDir dir, captured;
    dir.Write("pass.kss", log);
    if (c.setUp) c.setUp(dir);
    // The snapshot is taken after setUp, so only what the run itself does is compared.
    const auto before = Snapshot(dir.Path(""));
    const std::string err = captured.Path("err");
    const int code =
        RunBounded(c.args(dir), c.stdinFile.empty() ? "/dev/null" : dir.Path(c.stdinFile), captured.Path("out"), err);
    EXPECT_EQ(code, 2);
    const std::string message = ReadBytes(err);
    EXPECT_NE(message.find("are the same file; nothing was written\n"), std::string::npos) << message;
    // The refusal must be a single line.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(Snapshot(dir.Path("")), before);
  }
}

// Both "/dev/null" spellings are one device, yet a device can be shared. "sub/a.csv" differs from
// "a.csv" even though sub does not exist. A CSV file of "-" names no file. These cases are checked
// through FilesOfRun and FindSharedFile without starting the decoder.
TEST(FileIdentity, DistinctFilesAndSharedDevicesPass) {
  ScratchDir dir;
  const std::string log = dir.Write("pass.kss", encoder::TelemetryFrame({}));
  const std::string tlmLog = dir.Write("x.tlm", encoder::TelemetryFrame({}));
  const std::vector<std::vector<std::string>> cases = {
      {"--csv", "/dev/null", "--bulletins", "/dev/./null", log},
      {"--csv", dir.Path("a.csv"), "--bulletins", dir.Path("sub/a.csv"), log},
      {"--csv", "-", "--bulletins", dir.Path("b.txt"), log, dir.Path("other.kss")},
      {tlmLog},  // a log whose report would be itself: the pass alone refuses that report
  };
  for (const auto& args : cases) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    const ParsedCommandLine parsed = ParseCommandLine(views);
    ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error;
    EXPECT_EQ(FindSharedFile(FilesOfRun(parsed.options)), std::nullopt) << args[1];
  }
}

// A path counts as a log by its extension .kss or .kiss in any case, even when the file is empty,
// or, for fend.dat, by its first bytes. A file named just "kss", a CSV file, a missing file, a
// directory and /dev/null do not count.
TEST(FileIdentity, WhatLooksLikeAReceivedLog) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("folder.kss"));
  const struct {
    const char* name;
    const char* bytes;  // null: no such file
    bool log;
  } cases[] = {
      {"pass.kss", "", true},
      {"PASS.KSS", "text", true},
      {"raw.Kiss", "text", true},
      {"fend.dat", "\xC0\x10", true},
      {"out.csv", "frame,time", false},
      {"empty.csv", "", false},
      {"kss", "a name, not an extension", false},
      {"absent.kss", nullptr, false},
  };
  for (const auto& c : cases) {
    // A null bytes entry means the file is never created.
    if (c.bytes != nullptr) dir.Write(c.name, c.bytes);
    EXPECT_EQ(!LooksLikeLog(dir.Path(c.name)).empty(), c.log) << c.name;
  }
  EXPECT_EQ(LooksLikeLog(dir.Path("folder.kss")), "") << "only a regular file can be replaced";
  EXPECT_EQ(LooksLikeLog("/dev/null"), "");

  // Logs themselves, the recording and the archive are never the guarded kind of output.
  dir.Write("r.kiss", "\xC0");
  // The RunFile fields are role, path, whether it is a LOG, and output kind. "-" names no file,
  // and out.csv is not written here, so nothing is in the way.
  const std::vector<RunFile> files = {{"LOG", dir.Path("pass.kss"), true},
                                      {"recording", dir.Path("r.kiss"), false, OutputKind::Recording},
                                      {"CSV file", "-"},
                                      {"CSV file", dir.Path("out.csv")}};
  EXPECT_EQ(FindLogInTheWay(files), std::nullopt);
}

}  // namespace
}  // namespace korvan::cli
