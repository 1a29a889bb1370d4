#pragma once
// A real PostgreSQL server for the tests: a fresh cluster in a temporary folder (initdb), run
// as an unprivileged user when the tests run as root, on a free port of 127.0.0.1, with
// password authentication. It is stopped and its folder removed when the object goes, also when
// a test failed; should the test process die instead, the server gets the signal of its
// parent's death. Without the server's programs, Available() is false and Why() says why.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace korvan::testing {

class PostgresServer {
 public:
  static constexpr const char* kUser = "korvan";
  static constexpr const char* kPassword = "k0rvan-test-secret";

  // settings: more "name=value" server settings (a benchmark's), after the tests' own.
  explicit PostgresServer(std::vector<std::string> settings = {}) : settings_(std::move(settings)) {
    bin_ = FindBinaries();
    if (bin_.empty()) {
      why_ =
          "no PostgreSQL server programs (initdb, postgres) in /usr/lib/postgresql/*/bin or on PATH: install "
          "Debian's postgresql (make deps does)";
      return;
    }
    // The cluster's files belong to the user that runs the server: root may not.
    if (::geteuid() == 0) {
      uid_ = 65534;  // nobody
      gid_ = 65534;  // nogroup
      std::error_code ec;
      for (const auto& path : {dir_.Root()}) std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
      if (::chown(dir_.Root().c_str(), uid_, gid_) != 0) {
        why_ = "cannot hand the server's folder to the user nobody";
        return;
      }
    }
    const std::string passwordFile = dir_.Write("password", std::string(kPassword) + "\n");
    ChownToServer(passwordFile);
    const int initdb = RunAsServer({bin_ + "/initdb", "-D", DataDir(), "-U", kUser, "--auth=scram-sha-256",
                                    "--pwfile=" + passwordFile, "-E", "UTF8", "--locale=C", "--no-sync"},
                                   dir_.Path("initdb.log"));
    std::filesystem::remove(passwordFile);
    if (initdb != 0) {
      why_ = "initdb failed: " + ReadBytes(dir_.Path("initdb.log"));
      return;
    }
    Start();
  }
  ~PostgresServer() { Stop(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool Available() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  // The server's main process (0 when it is not running).
  pid_t Pid() const { return pid_; }

  // A URI without the password (the tests give it as libpq users do: PGPASSWORD or a pgpass file).
  std::string Uri(const std::string& database = "postgres") const {
    return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }
  // libpq's connection string with the password, for the tests' own connections.
  std::string ConnInfo(const std::string& database = "postgres") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kUser + " password=" + kPassword +
           " dbname=" + database + " connect_timeout=10";
  }

  // A new, empty database; its URI.
  std::string CreateDatabase() {
    const std::string name = "archive" + std::to_string(++databases_);
    Exec("postgres", "CREATE DATABASE " + name);
    return name;
  }

  // Runs sql (any number of statements) in database; a test failure with the server's message
  // when it fails.
  void Exec(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(ConnInfo(database).c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(conn);
    } else {
      PGresult* result = PQexec(conn, sql.c_str());
      const ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
      PQclear(result);
    }
    PQfinish(conn);
  }

  // The rows of a query, one line each, the columns separated by '|'; NULL as "-".
  std::string Query(const std::string& database, const std::string& sql) const {
    std::string rows;
    PGconn* conn = PQconnectdb(ConnInfo(database).c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(conn);
    } else {
      PGresult* result = PQexec(conn, sql.c_str());
      if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
      } else {
        for (int r = 0; r < PQntuples(result); ++r) {
          for (int c = 0; c < PQnfields(result); ++c) {
            if (c > 0) rows += '|';
            rows += PQgetisnull(result, r, c) ? "-" : PQgetvalue(result, r, c);
          }
          rows += '\n';
        }
      }
      PQclear(result);
    }
    PQfinish(conn);
    return rows;
  }

  // A pgpass file (mode 0600) that gives this server's password, for PGPASSFILE.
  std::string PassFile() const {
    const std::string path =
        dir_.Write("pgpass", "127.0.0.1:" + std::to_string(port_) + ":*:" + kUser + ":" + kPassword + "\n");
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // Starts the server (again, on the same port and files) and waits until it takes connections.
  void Start() {
    if (pid_ > 0 || bin_.empty()) return;
    if (port_ == 0) port_ = FreePort();
    std::vector<std::string> argv = {bin_ + "/postgres", "-D", DataDir(), "-p", std::to_string(port_)};
    argv.insert(argv.end(), {"-h", "127.0.0.1", "-k", dir_.Root().string(), "-F"});
    argv.insert(argv.end(), {"-c", "max_connections=60", "-c", "shared_buffers=32MB"});
    for (const std::string& setting : settings_) argv.insert(argv.end(), {"-c", setting});
    pid_ = SpawnAsServer(argv, dir_.Path("server.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(ConnInfo().c_str()) != PQPING_OK) {
      int status = 0;
      if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
        pid_ = 0;
        why_ = "the PostgreSQL server did not start: " + ReadBytes(dir_.Path("server.log"));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Every commit from here on waits for a synchronous standby that does not exist (read-only
  // transactions do not); once the server has the setting.
  void HoldCommits() {
    Exec("postgres", "ALTER SYSTEM SET synchronous_standby_names = 'korvan_nowhere'");
    Exec("postgres", "SELECT pg_reload_conf()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Query("postgres", "SHOW synchronous_standby_names") != "korvan_nowhere\n" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // While the server is stopped: it holds no commit once it starts again.
  void ReleaseHeldCommits() const {
    const std::string path = DataDir() + "/postgresql.auto.conf";
    std::string kept, line;
    {
      std::ifstream in(path);
      while (std::getline(in, line)) {
        if (line.find("synchronous_standby_names") == std::string::npos) kept += line + "\n";
      }
    }
    std::ofstream(path, std::ios::trunc) << kept;
  }

  // The server's own immediate shutdown (what pg_ctl stop -m immediate sends): no checkpoint,
  // sessions cut off; the next Start recovers from the WAL.
  void StopImmediately() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // Stops the server (fast shutdown: open sessions are ended), its files kept for Start.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
  }

 private:
  std::string DataDir() const { return dir_.Path("data"); }
  std::vector<std::string> settings_;

  static std::string FindBinaries() {
    std::vector<std::string> candidates;
    if (const char* own = std::getenv("KORVAN_PG_BINDIR")) candidates.emplace_back(own);
    std::vector<std::string> versions;
    if (DIR* dir = ::opendir("/usr/lib/postgresql")) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') versions.emplace_back(entry->d_name);
      }
      ::closedir(dir);
    }
    std::sort(versions.begin(), versions.end(),
              [](const std::string& a, const std::string& b) { return std::atoi(a.c_str()) > std::atoi(b.c_str()); });
    for (const std::string& v : versions) candidates.push_back("/usr/lib/postgresql/" + v + "/bin");
    if (const char* path = std::getenv("PATH")) {
      std::string rest = path;
      for (std::size_t colon; !rest.empty(); rest = colon == std::string::npos ? "" : rest.substr(colon + 1)) {
        colon = rest.find(':');
        candidates.push_back(rest.substr(0, colon));
      }
    }
    for (const std::string& dir : candidates) {
      if (::access((dir + "/initdb").c_str(), X_OK) == 0 && ::access((dir + "/postgres").c_str(), X_OK) == 0) {
        return dir;
      }
    }
    return {};
  }

  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  void ChownToServer(const std::string& path) const {
    if (uid_ >= 0 && ::chown(path.c_str(), static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
      ADD_FAILURE() << "cannot chown " << path;
    }
  }

  // Forks a child that becomes the server's user, writes to logPath and runs argv; its pid.
  pid_t SpawnAsServer(const std::vector<std::string>& argv, const std::string& logPath) const {
    std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "TZ=UTC"};
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string root = dir_.Root().string();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here on.
    if (uid_ >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid_)) != 0 ||
                      ::setuid(static_cast<uid_t>(uid_)) != 0)) {
      ::_exit(126);
    }
    // After the change of user, which clears it: the server ends with the test process.
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (::chdir(root.c_str()) != 0) ::_exit(126);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (log < 0 || null < 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }

  int RunAsServer(const std::vector<std::string>& argv, const std::string& logPath) const {
    const pid_t pid = SpawnAsServer(argv, logPath);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  ScratchDir dir_;
  std::string bin_, why_;
  int uid_ = -1, gid_ = -1;
  int port_ = 0;
  pid_t pid_ = 0;
  int databases_ = 0;
};

// The one server of a test program, started when a test first asks for it and stopped after
// the last test (a global test environment), also when tests failed.
inline PostgresServer& SharedPostgres() {
  struct Environment : ::testing::Environment {
    void TearDown() override { server.reset(); }
    std::unique_ptr<PostgresServer> server;
  };
  static Environment* environment = [] {
    auto* e = new Environment;
    ::testing::AddGlobalTestEnvironment(e);
    return e;
  }();
  if (!environment->server) environment->server = std::make_unique<PostgresServer>();
  return *environment->server;
}

}  // namespace korvan::testing
