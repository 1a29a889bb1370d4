#include "decode/huge_pages.h"

#include <sys/mman.h>

namespace korvan {

void AdviseHugePages(void* p, std::size_t bytes) {
  // Failure changes nothing: the pages come as usual.
  ::madvise(p, (bytes + 4095) & ~std::size_t{4095}, MADV_HUGEPAGE);
}

}  // namespace korvan
