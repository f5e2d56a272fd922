/*
 * Computes the state of simulated work and the timing and cutting of texts purely from the
 * arguments: no timer runs and nothing is remembered between calls.
 */
#include "work_progress.h"

#include <algorithm>
#include <cmath>

#include "sandbox.h"

namespace orvane::mock {
namespace {

// Spoken time of one character at speed 1.
constexpr double kSecondsPerCharacter = 0.22;

// Number of characters (code points) of UTF-8 text.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Bytes of the form 10xxxxxx continue a character and are skipped, so a Chinese character of
    // three bytes counts once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

Progress ProgressAt(double created, double work_seconds, double now) {
  // A duration of zero or less means done at once, and is kept out of the division.
  const double done = work_seconds <= 0 ? 1 : (now - created) / work_seconds;
  if (done >= 1) return {kStatusDone, 100};
  // A |now| before |created| gives a negative share and also reads as queued.
  if (done < 0.15) return {kStatusQueued, 0};
  return {kStatusRunning, std::clamp(static_cast<int>(done * 100), 1, 99)};
}

double SpokenSeconds(std::string_view text, double speed) {
  const double seconds = static_cast<double>(CharacterCount(text)) * kSecondsPerCharacter / speed;
  // The minimum applies after rounding: 2 characters at speed 1 take 0.44 seconds and count as
  // 0.5.
  return std::max(0.5, std::round(seconds * 1000) / 1000);
}

std::vector<std::string> Sentences(std::string_view text) {
  static constexpr std::string_view kMarks[] = {".", "!", "?", ";", "\n", "。", "！", "？", "；"};
  std::vector<std::string> out;
  const auto flush = [&out](std::string_view piece) {
    const size_t first = piece.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return;
    const size_t last = piece.find_last_not_of(" \t\r\n");
    out.emplace_back(piece.substr(first, last - first + 1));
  };
  size_t start = 0;
  size_t i = 0;
  // Steps by bytes, yet a mark of several bytes cannot match inside another character, since UTF-8
  // lead and continuation bytes differ. Each mark ends a piece of its own: "3.5" gives "3." and
  // "5".
  while (i < text.size()) {
    size_t mark_size = 0;
    for (std::string_view mark : kMarks) {
      if (text.substr(i, mark.size()) == mark) {
        mark_size = mark.size();
        break;
      }
    }
    if (mark_size == 0) {
      ++i;
      continue;
    }
    i += mark_size;
    flush(text.substr(start, i - start));
    start = i;
  }
  // Text after the last mark is a sentence as well.
  flush(text.substr(start));
  return out;
}

double Round3(double v) { return std::round(v * 1000) / 1000; }

}  // namespace orvane::mock
