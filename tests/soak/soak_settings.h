// The settings of a soak run and the command line that sets them.

#pragma once

#include <cstddef>
#include <cstdint>

namespace soak {

struct Settings {
  int64_t lines = 100000;
  size_t window = 64;
  int oversized = 4;
  int64_t flat_from = 10000;
  long flat_kib = 1024;
  int64_t sample_every = 250;
  uint64_t seed = 1;
};

// Reads the flags of |argv| into |s|; false on an unknown flag or a bad value.
bool ParseArgs(int argc, char** argv, Settings* s);

}  // namespace soak
