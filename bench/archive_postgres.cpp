// The shared archive on PostgreSQL at network scale, against PostgreSQL's own floor.
//
// A server of its own in a temporary folder (as the tests start one). One stream of the sample
// generator's ordinary mix is heard by STATIONS stations, each frame by two of them (50 %
// overlap: half of what arrives is already archived); IMPORTERS korvan-decode processes import
// the stations' logs into one database at the same time. Printed: telemetry frames received per
// second of wall time, the ratio to COPY of the same number of rows (the export's CSV rows of
// satellite time, reception time and 59 values) into a plain table with libpq, each importer's
// peak memory, and the example queries of docs/ARCHIVE.md at that size.
// usage: korvan-bench-archive-pg [--frames N] [--stations N] [--importers N] [--decoder BINARY]
//                                [--server-setting NAME=VALUE]... [--statements]
// (--decoder: another build of korvan-decode, for a before-and-after in the same conditions;
// --server-setting: a setting of the server, for the import and the floor alike;
// --statements: where the server's time of the import went, statement by statement, with the
// pages each read and dirtied and the WAL it wrote)

#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tools/sample_pass.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

pid_t Start(std::vector<std::string> args, const std::string& errPath) {
  const std::string binary = args.front();
  args.erase(args.begin());
  return korvan::testing::StartProgram(binary, args, "/dev/null", "/dev/null", errPath);
}

// Waits for pid; false when it did not exit with 0. peakKb: its peak resident memory; cpu: the
// CPU seconds of it and its children.
bool Wait(pid_t pid, long& peakKb, double* cpu = nullptr) {
  int status = 0;
  rusage usage{};
  if (pid == 0 || ::wait4(pid, &status, 0, &usage) != pid) return false;
  peakKb = usage.ru_maxrss;
  if (cpu != nullptr) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    *cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU seconds a process has used, with those of its children it has waited for.
double CpuSeconds(pid_t pid, bool withWaitedChildren) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime, stime, cutime, cstime are fields 14 to 17.
  for (int n = 3; n <= 17 && fields >> field; ++n) {
    if (n == 14 || n == 15 || (withWaitedChildren && n >= 16)) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's CPU so far: its main process, the sessions it has reaped, and those still running.
double ServerCpuSeconds(pid_t server) {
  double seconds = CpuSeconds(server, true);
  std::ifstream children("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
  for (pid_t child = 0; children >> child;) seconds += CpuSeconds(child, false);
  return seconds;
}

bool Exec(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "%s: %s", sql.substr(0, 60).c_str(), PQerrorMessage(conn));
  PQclear(result);
  return ok;
}

// The import's statements, costliest first, and the server's WAL: from pg_stat_statements.
void PrintStatements(PGconn* conn) {
  PGresult* r = PQexec(conn,
                       // Each session's temporary tables make its statements others: grouped by their text.
                       "SELECT sum(calls), round(sum(total_exec_time)), sum(rows), sum(shared_blks_read), "
                       "sum(shared_blks_dirtied), sum(shared_blks_written), sum(wal_fpi), round(sum(wal_bytes) / 1e6), "
                       "left(regexp_replace(query, '\\s+', ' ', 'g'), 90) AS text FROM pg_stat_statements "
                       "GROUP BY text ORDER BY sum(total_exec_time) DESC LIMIT 14");
  std::printf("\n%7s %9s %10s %9s %9s %9s %9s %7s  %s\n", "calls", "ms", "rows", "read", "dirtied", "written",
              "wal fpi", "wal MB", "statement");
  for (int i = 0; i < PQntuples(r); ++i) {
    for (int c = 0; c < 8; ++c)
      std::printf(c == 0 ? "%7s" : c == 2 ? " %10s" : c == 7 ? " %7s" : " %9s", PQgetvalue(r, i, c));
    std::printf("  %s\n", PQgetvalue(r, i, 8));
  }
  PQclear(r);
  r = PQexec(conn,
             "SELECT wal_records, wal_fpi, round(wal_bytes / 1e6), wal_write, wal_sync, "
             "(SELECT checkpoints_timed + checkpoints_req FROM pg_stat_bgwriter), "
             "(SELECT buffers_checkpoint + buffers_clean + buffers_backend FROM pg_stat_bgwriter) FROM pg_stat_wal");
  if (PQntuples(r) == 1) {
    std::printf("WAL: %s records, %s full pages, %s MB, %s writes, %s syncs; %s checkpoints, %s pages written\n",
                PQgetvalue(r, 0, 0), PQgetvalue(r, 0, 1), PQgetvalue(r, 0, 2), PQgetvalue(r, 0, 3), PQgetvalue(r, 0, 4),
                PQgetvalue(r, 0, 5), PQgetvalue(r, 0, 6));
  }
  PQclear(r);
}

bool CopyFile(PGconn* conn, const std::string& sql, const std::string& path) {
  PGresult* start = PQexec(conn, sql.c_str());
  const bool copying = PQresultStatus(start) == PGRES_COPY_IN;
  PQclear(start);
  if (!copying) return false;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  std::getline(in, header);  // the CSV's header line
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    PQputCopyData(conn, block.data(), static_cast<int>(in.gcount()));
  }
  PQputCopyEnd(conn, nullptr);
  PGresult* end = PQgetResult(conn);
  const bool ok = PQresultStatus(end) == PGRES_COMMAND_OK;
  PQclear(end);
  while (PGresult* more = PQgetResult(conn)) PQclear(more);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  int frames = 200000, stations = 20, importers = 4;
  std::string decoder = KORVAN_DECODE_BINARY;
  std::vector<std::string> settings;
  bool statements = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--stations" && i + 1 < argc) {
      stations = std::atoi(argv[++i]);
    } else if (arg == "--importers" && i + 1 < argc) {
      importers = std::atoi(argv[++i]);
    } else if (arg == "--decoder" && i + 1 < argc) {
      decoder = argv[++i];
    } else if (arg == "--server-setting" && i + 1 < argc) {
      settings.emplace_back(argv[++i]);
    } else if (arg == "--statements") {
      statements = true;
      settings.emplace_back("shared_preload_libraries=pg_stat_statements");
      settings.emplace_back("pg_stat_statements.max=1000");
    } else {
      std::fprintf(stderr,
                   "usage: korvan-bench-archive-pg [--frames N] [--stations N] [--importers N] [--decoder BINARY] "
                   "[--server-setting NAME=VALUE]... [--statements]\n");
      return 2;
    }
  }
  korvan::testing::PostgresServer server(settings);
  for (const std::string& setting : settings) std::printf("server setting: %s\n", setting.c_str());
  if (!server.Available()) {
    std::fprintf(stderr, "no PostgreSQL server: %s\n", server.Why().c_str());
    return 1;
  }
  ::setenv("PGPASSFILE", server.PassFile().c_str(), 1);
  korvan::testing::ScratchDir dir;

  // Station s hears the frames of the stream's twentieths s − 1 and s. The first station's
  // second piece is the stream's last: it goes into a log of its own, as a station records
  // each pass, rather than joining the stream's end to its start in one log (a frame at that
  // join would have clocks days apart around it, wider than the identity search reaches).
  std::vector<std::FILE*> logs;
  for (int s = 0; s < stations; ++s)
    logs.push_back(std::fopen(dir.Path("s" + std::to_string(s) + ".kiss").c_str(), "wb"));
  logs.push_back(std::fopen(dir.Path("s0-last.kiss").c_str(), "wb"));
  korvan::sample::Options options;
  options.telemetryFrames = frames;
  options.rawKiss = true;
  int step = 0;
  const auto totals = korvan::sample::Generate(options, [&](const korvan::sample::Frame& f) {
    const int piece = static_cast<int>(static_cast<std::int64_t>(std::min(step, frames - 1)) * stations / frames);
    for (const int s : {piece, piece + 1 == stations ? stations : piece + 1})
      std::fwrite(f.kiss.data(), 1, f.kiss.size(), logs[static_cast<std::size_t>(s)]);
    if (f.kind == korvan::sample::FrameKind::Telemetry) ++step;
  });
  for (std::FILE* f : logs) std::fclose(f);
  const std::int64_t received = 2 * static_cast<std::int64_t>(totals.telemetry);
  std::printf("stream: %d telemetry frames (%.0f MB); %d stations, each frame heard by 2: %lld received\n",
              totals.telemetry, static_cast<double>(totals.bytes) / 1e6, stations, static_cast<long long>(received));

  const std::string uri = server.Uri(server.CreateDatabase());
  long ignored = 0;
  if (!Wait(Start({decoder, "--archive", uri, "--init"}, dir.Path("init.err")), ignored)) {
    std::fprintf(stderr, "--init failed\n");
    return 1;
  }
  if (statements) {
    PGconn* admin = PQconnectdb(server.ConnInfo(uri.substr(uri.rfind('/') + 1)).c_str());
    Exec(admin, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    Exec(admin, "SELECT pg_stat_statements_reset(), pg_stat_reset_shared('wal'), pg_stat_reset_shared('bgwriter')");
    PQfinish(admin);
  }
  const double serverBefore = ServerCpuSeconds(server.Pid());
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < importers; ++i) {
    // An importer takes its stations' logs one after the other (--station names one per run).
    std::string script;
    for (int s = i; s < stations; s += importers) {
      const std::string name = "s" + std::to_string(s);
      script += decoder + " --quiet --archive " + uri + " --station S" + std::to_string(s) + " " +
                dir.Path(name + ".kiss") + (s == 0 ? " " + dir.Path(name + "-last.kiss") : "") + " || exit 1; ";
    }
    pids.push_back(Start({"/bin/sh", "-c", script}, dir.Path("import" + std::to_string(i) + ".err")));
  }
  bool ok = true;
  std::vector<long> peaks;
  double importerCpu = 0;
  for (const pid_t pid : pids) {
    long peak = 0;
    double cpu = 0;
    ok = Wait(pid, peak, &cpu) && ok;
    peaks.push_back(peak);
    importerCpu += cpu;
  }
  const double importSeconds = Since(start);
  const double importServerCpu = ServerCpuSeconds(server.Pid()) - serverBefore;
  if (!ok) {
    std::fprintf(stderr, "an import failed: see %s\n", dir.Path("import0.err").c_str());
    return 1;
  }

  PGconn* conn = PQconnectdb(server.ConnInfo(uri.substr(uri.rfind('/') + 1)).c_str());
  if (statements) PrintStatements(conn);
  PGresult* counted = PQexec(conn, "SELECT count(*), pg_database_size(current_database()) FROM telemetry");
  const long long rows = std::atoll(PQgetvalue(counted, 0, 0));
  const double databaseMb = std::atof(PQgetvalue(counted, 0, 1)) / 1e6;
  PQclear(counted);

  // The floor: the same number of rows, as CSV, copied into a plain table.
  const std::string csv = dir.Path("rows.csv");
  if (!Wait(Start({decoder, "--archive", uri, "--export-csv", csv}, dir.Path("export.err")), ignored)) {
    std::fprintf(stderr, "export failed\n");
    return 1;
  }
  std::string columns = "satellite_time timestamptz, reception_time timestamptz";
  for (int k = 0; k < 59; ++k) columns += ", v" + std::to_string(k) + " double precision";
  Exec(conn, "CREATE TABLE floor (" + columns + ")");
  const double floorServerBefore = ServerCpuSeconds(server.Pid());
  const auto floorStart = Clock::now();
  for (int copy = 0; copy < 2; ++copy) ok = CopyFile(conn, "COPY floor FROM STDIN (FORMAT csv)", csv) && ok;
  const double floorSeconds = Since(floorStart);
  const double floorServerCpu = ServerCpuSeconds(server.Pid()) - floorServerBefore;

  std::printf("\n%-58s %10s %12s\n", "", "seconds", "frames/s");
  std::printf("%-58s %10.2f %12.0f\n", ("import: " + std::to_string(importers) + " importers at once").c_str(),
              importSeconds, static_cast<double>(received) / importSeconds);
  std::printf("%-58s %10.2f %12.0f\n", "floor: COPY of as many CSV rows into a plain table", floorSeconds,
              static_cast<double>(received) / floorSeconds);
  std::printf("import / floor: %.2f x; rows stored %lld for %d frames sent (%s)\n", importSeconds / floorSeconds, rows,
              totals.telemetry, rows == totals.telemetry ? "each once" : "NOT each once");
  // CPU seconds do not depend on what else the machine runs meanwhile, as wall time does.
  std::printf("CPU: import %.2f s (server %.2f + importers %.2f), floor %.2f s (server): %.2f x\n",
              importServerCpu + importerCpu, importServerCpu, importerCpu, floorServerCpu,
              (importServerCpu + importerCpu) / floorServerCpu);
  std::printf("database: %.0f MB, %.0f bytes a telemetry frame stored\n", databaseMb,
              databaseMb * 1e6 / static_cast<double>(std::max(rows, 1LL)));
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    std::printf("importer %zu peak memory (its largest korvan-decode): %.0f MB\n", i, peaks[i] / 1024.0);
  }

  // The example queries of docs/ARCHIVE.md, as they stand there.
  const std::pair<const char*, const char*> queries[] = {
      {"a channel over a week",
       "SELECT coalesce(satellite_time, satellite_time_before) AS \"time\", ch22 AS battery_1_v\n"
       "FROM telemetry\n"
       "WHERE coalesce(satellite_time, satellite_time_before) >= '2027-05-03T00:00:00Z'\n"
       "  AND coalesce(satellite_time, satellite_time_before) < '2027-05-10T00:00:00Z'\n"
       "ORDER BY 1;"},
      {"passes, with their stations",
       "WITH placed AS (\n"
       "  SELECT frame_id, coalesce(satellite_time, satellite_time_before) AS at\n"
       "  FROM telemetry WHERE coalesce(satellite_time, satellite_time_before) IS NOT NULL),\n"
       "numbered AS (\n"
       "  SELECT frame_id, at,\n"
       "         count(*) FILTER (WHERE gap IS NULL OR gap > interval '30 minutes')\n"
       "           OVER (ORDER BY at, frame_id) AS pass\n"
       "  FROM (SELECT frame_id, at, at - lag(at) OVER (ORDER BY at, frame_id) AS gap FROM placed) AS g)\n"
       "SELECT n.pass, min(n.at) AS starts, max(n.at) AS ends, count(DISTINCT n.frame_id) AS frames,\n"
       "       string_agg(DISTINCT coalesce(l.station, l.path), ', ') AS heard_by\n"
       "FROM numbered AS n JOIN telemetry_sources AS s USING (frame_id) JOIN logs AS l USING (log_id)\n"
       "GROUP BY n.pass ORDER BY n.pass;"},
      {"which stations heard a pass",
       "SELECT coalesce(l.station, l.path) AS station, count(*) AS frames,\n"
       "       min(s.reception_time) AS first_heard, max(s.reception_time) AS last_heard\n"
       "FROM telemetry AS t JOIN telemetry_sources AS s USING (frame_id) JOIN logs AS l USING (log_id)\n"
       "WHERE coalesce(t.satellite_time, t.satellite_time_before)\n"
       "      BETWEEN '2027-05-03T09:00:00Z' AND '2027-05-03T09:30:00Z'\n"
       "GROUP BY 1 ORDER BY frames DESC;"},
      {"latest values",
       "SELECT t.frame_id, coalesce(t.satellite_time, t.satellite_time_before) AS \"time\", t.ch22, t.ch47,\n"
       "       (SELECT string_agg(DISTINCT coalesce(l.station, l.path), ', ')\n"
       "        FROM telemetry_sources AS s JOIN logs AS l USING (log_id) WHERE s.frame_id = t.frame_id) AS heard_by\n"
       "FROM telemetry AS t\n"
       "WHERE coalesce(t.satellite_time, t.satellite_time_before) IS NOT NULL\n"
       "ORDER BY coalesce(t.satellite_time, t.satellite_time_before) DESC, t.frame_id DESC\n"
       "LIMIT 1;"},
  };
  Exec(conn, "ANALYZE");
  for (const auto& [name, sql] : queries) {
    const auto at = Clock::now();
    ok = Exec(conn, sql) && ok;
    std::printf("query %-44s %8.3f s\n", name, Since(at));
  }
  PQfinish(conn);
  return ok ? 0 : 1;
}
