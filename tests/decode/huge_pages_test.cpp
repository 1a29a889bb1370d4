#include "decode/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvan {
namespace {

// A buffer grown one element at a time passes from the ordinary heap to mapped huge pages and
// back (shrinking), each time handed back the way it was taken, and keeps what it holds; from
// 1 MiB on it starts on a 2 MiB boundary.
TEST(HugePageAllocator, GrowingAndShrinkingKeepsTheContentsAndTheBoundary) {
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> values;
  constexpr std::uint32_t kCount = (std::size_t{5} << 20) / sizeof(std::uint32_t);  // 5 MiB
  for (std::uint32_t i = 0; i < kCount; ++i) {
    values.push_back(i * 2654435761u);
    const bool mapped = values.capacity() * sizeof(std::uint32_t) >= HugePageAllocator<std::uint32_t>::kWorthIt;
    if (mapped) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageBytes, 0u);
    }
  }
  for (std::uint32_t i = 0; i < kCount; i += 4099) ASSERT_EQ(values[i], i * 2654435761u);
  values.resize(1000);
  values.shrink_to_fit();  // back into the ordinary heap
  EXPECT_LT(values.capacity() * sizeof(std::uint32_t), HugePageAllocator<std::uint32_t>::kWorthIt);
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i * 2654435761u);
}

// The probe's output when started with GLIBC_TUNABLES set to tunables (null: unset) and two
// arguments, the second with a blank.
std::string RunRestartProbe(const char* tunables) {
  std::vector<std::string> extra;
  if (tunables != nullptr) extra.push_back(std::string("GLIBC_TUNABLES=") + tunables);
  testing::ChildEnvironment env({"GLIBC_TUNABLES"}, std::move(extra));
  testing::ScratchDir dir;
  const pid_t pid = testing::StartProgram(KORVAN_RESTART_PROBE, {"one", "two words"}, "/dev/null", dir.Path("out"),
                                          dir.Path("err"), env.Get());
  int status = 0;
  if (pid == 0 || ::waitpid(pid, &status, 0) != pid) return "not run";
  return testing::ReadBytes(dir.Path("out"));
}

bool MallocHugePagesAreAskedFor() {
#if defined(__SANITIZE_ADDRESS__)
  return false;  // the sanitizer's allocator is not malloc's
#else
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  return modes.find("[madvise]") != std::string::npos;
#endif
}

// Where huge pages come only on request, the program runs (once) with malloc asking for them,
// its arguments unchanged, and hands on the tunables it was given; tunables that already speak
// of malloc's huge pages are the user's word. Elsewhere nothing changes.
TEST(RestartWithHugePageMalloc, AsksOnceAndHandsOnWhatItWasGiven) {
  const bool restarts = MallocHugePagesAreAskedFor();
  struct Case {
    const char* given;  // null: unset
    bool asks;          // whether malloc asks for huge pages once restarted
  };
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {"glibc.malloc.check=0", true},
      {"glibc.malloc.hugetlb=0", false},  // said by the user: no restart
  };
  for (const Case& c : cases) {
    const std::string given = c.given != nullptr ? c.given : "(unset)";
    SCOPED_TRACE("GLIBC_TUNABLES " + given);
    const bool asks = restarts && c.asks;
    EXPECT_EQ(RunRestartProbe(c.given), std::string("malloc asks for huge pages: ") + (asks ? "yes" : "no") +
                                            "\npasses on: " + given +
                                            "\nmarker: (unset)\narguments: [one] [two words]\n");
  }
}

}  // namespace
}  // namespace korvan
