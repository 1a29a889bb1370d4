#include "decode/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_ADDRESS_SANITIZER 1
#endif
#endif

namespace korvan {

#ifdef KORVAN_ADDRESS_SANITIZER

// Under AddressSanitizer the buffers come from its allocator, which checks every access to them.
void* MapHugePages(std::size_t bytes) { return ::operator new (bytes, std::align_val_t{kHugePageBytes}); }
void UnmapHugePages(void* p, std::size_t) { ::operator delete (p, std::align_val_t{kHugePageBytes}); }

// The sanitizer's allocator is not malloc's: the tunable would change nothing.
void RestartWithHugePageMalloc(char**) {}

#else

void* MapHugePages(std::size_t bytes) {
  // One huge page more than asked, then what lies outside the aligned range is cut off.
  const std::size_t mapped = bytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + bytes;
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
  // Failure changes nothing: the pages come as usual.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* p, std::size_t bytes) { ::munmap(p, bytes); }

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr std::string_view kHugeTlb = "glibc.malloc.hugetlb";
// In the program started again: "-" when GLIBC_TUNABLES was unset, else "+" and its value.
constexpr char kTunablesGiven[] = "KORVAN_GLIBC_TUNABLES_GIVEN";

bool HugePagesOnRequestOnly() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  return modes.find("[madvise]") != std::string::npos;
}

// The tunables (null: unset) with malloc's huge pages asked for; none when they already say
// something of them, which stands.
std::optional<std::string> AskingForHugePages(const char* tunables) {
  const std::string asking = std::string(kHugeTlb) + "=1";
  if (tunables == nullptr || *tunables == '\0') return asking;
  if (std::string_view(tunables).find(kHugeTlb) != std::string_view::npos) return std::nullopt;
  return std::string(tunables) + ":" + asking;
}

void RestoreTunables(const char* given) {
  if (given[0] == '+') {
    ::setenv(kTunables, given + 1, 1);
  } else {
    ::unsetenv(kTunables);
  }
  ::unsetenv(kTunablesGiven);
}

}  // namespace

void RestartWithHugePageMalloc(char** argv) {
  if (const char* given = std::getenv(kTunablesGiven)) {
    RestoreTunables(given);
    return;
  }
  if (!HugePagesOnRequestOnly()) return;
  const char* tunables = std::getenv(kTunables);
  const std::optional<std::string> asking = AskingForHugePages(tunables);
  if (!asking) return;
  std::string given = "-";
  if (tunables != nullptr) given.assign("+").append(tunables);
  ::setenv(kTunablesGiven, given.c_str(), 1);
  ::setenv(kTunables, asking->c_str(), 1);
  ::execv("/proc/self/exe", argv);
  // Not started again (no /proc, say): go on as things are.
  RestoreTunables(given.c_str());
}

#endif

}  // namespace korvan
