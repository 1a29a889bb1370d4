// Prints the bytes one stored telemetry record takes, so the scaling benchmark can put peak memory
// beside the store's own size.
#include <cstdio>

#include "decode/frame_store.h"

int main() {
  std::printf("%zu\n", sizeof(korvan::TelemetryFrame));
  return 0;
}
