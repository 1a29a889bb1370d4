// libFuzzer entry: any bytes as a log, through whole decode passes, with the invariants checked.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/decode_oracle.h"

namespace {

std::string g_workDir;

void RemoveWorkDir() {
  for (const char* name : {"log.kss", "log.kiss", "whole.tlm", "chunked.tlm"})
    ::unlink((g_workDir + "/" + name).c_str());
  ::rmdir(g_workDir.c_str());
}

// Memory-backed when the machine has /dev/shm: every input writes a log and two reports.
std::string MakeWorkDir() {
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string dir = base + "/korvan-fuzz-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("korvan fuzz: cannot make a work folder");
    std::abort();
  }
  g_workDir = dir;
  std::atexit(RemoveWorkDir);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string workDir = MakeWorkDir();
  const std::string failure = korvan::fuzz::CheckDecodeInvariants({data, size}, workDir);
  if (!failure.empty()) {
    std::fprintf(stderr, "korvan fuzz: broken invariant: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
