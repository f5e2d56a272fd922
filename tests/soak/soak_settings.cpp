/*
 * Reads flag-and-number pairs and writes each value as soon as it passes its range check, so a
 * false return can leave earlier flags already applied.
 */
#include "soak/soak_settings.h"

#include <cstdlib>
#include <string>

namespace soak {

bool ParseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long long v = std::strtoll(argv[++i], &end, 10);
    // Only whole decimal numbers pass: "64k" stops the parse at the k and is refused, as is -1.
    if (*end != '\0' || v < 0) return false;
    if (flag == "--lines" && v > 0) {
      s->lines = v;
    } else if (flag == "--window" && v > 0 && v <= 4096) {
      s->window = static_cast<size_t>(v);
    } else if (flag == "--oversized" && v <= 100) {
      s->oversized = static_cast<int>(v);
    } else if (flag == "--flat-from") {
      s->flat_from = v;
    } else if (flag == "--flat-kib") {
      s->flat_kib = static_cast<long>(v);
    } else if (flag == "--seed") {
      s->seed = static_cast<uint64_t>(v);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace soak
