// Random numbers: a seeded generator, uniform below n.
#include <cstdint>
#include <random>

#include "platform/dos.h"
#include "platform/posix/dos_posix.h"
#include "platform/posix/posix_internal.h"

namespace posix {
namespace {

std::mt19937_64 rng{1};

}  // namespace

void RandomReset(uint64_t seed) {
  rng.seed(seed);
}

}  // namespace posix

int32_t RandomBelow(int32_t n) {
  if (n < 1) return 0;
  // Rejection keeps every value equally likely.
  const uint64_t range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do {
    v = posix::rng();
  } while (v >= limit);
  return static_cast<int32_t>(v % range);
}

void SeedRandom() {
  posix::rng.seed(static_cast<uint64_t>(posix::WallUs()));
}
