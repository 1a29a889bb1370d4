#pragma once
// Runs whole decode passes over arbitrary bytes and checks what must hold whatever the bytes are.
// Shared by the libFuzzer target and the test that replays the committed seeds.

#include <cstdint>
#include <span>
#include <string>

namespace korvan::fuzz {

// workDir is an existing, writable folder for the temporary log and reports.
// Returns an empty string when every invariant held, otherwise what broke first.
std::string CheckDecodeInvariants(std::span<const std::uint8_t> input, const std::string& workDir);

}  // namespace korvan::fuzz
