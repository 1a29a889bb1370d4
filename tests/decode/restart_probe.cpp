// Starts as the window does, then prints whether malloc asks for huge pages (the mapping of a
// large block is marked for them), GLIBC_TUNABLES as a program it starts would get it, and its
// arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "decode/huge_pages.h"

namespace {

std::string Shown(const char* value) { return value != nullptr ? value : "(unset)"; }

// Whether the mapping holding p is marked for huge pages ("hg" among its flags).
bool MarkedForHugePages(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream maps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  korvan::RestartWithHugePageMalloc(argv);
  const std::unique_ptr<char[]> block(new char[std::size_t{16} << 20]);
  std::printf("malloc asks for huge pages: %s\n", MarkedForHugePages(block.get()) ? "yes" : "no");
  std::printf("passes on: %s\n", Shown(std::getenv("GLIBC_TUNABLES")).c_str());
  std::printf("marker: %s\n", Shown(std::getenv("KORVAN_GLIBC_TUNABLES_GIVEN")).c_str());
  std::printf("arguments:");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  return 0;
}
