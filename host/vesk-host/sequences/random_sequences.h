// Seeded random call sequences over the five entry points: events of every
// kind (known, unknown, empty, odd pointers and lengths, random payloads),
// callback swaps, loads and unloads, and calls made from inside the
// callback. The same seed and index give the same sequence everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

std::vector<AbiCall> random_sequence(std::uint64_t seed, std::uint64_t index);

// Simpler forms of one call, simplest first, for the shrinker.
std::vector<AbiCall> simpler_calls(const AbiCall& call);

}  // namespace marrowfinch::vesk
