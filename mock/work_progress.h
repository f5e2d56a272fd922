#pragma once
// The simulation of the background work: where a piece of work stands at a
// moment, and how long a text takes to speak.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mock {

// Where a piece of work stands at a moment.
struct Progress {
  int status;   // a WorkStatus
  int percent;  // 0 while queued, 1..99 while running, 100 when done
};

// The progress of work created at |created| that takes |work_seconds|, at
// |now|: queued for its first 15 %, then running, done from |work_seconds| on.
Progress ProgressAt(double created, double work_seconds, double now);

// Spoken seconds of UTF-8 |text| at |speed|, rounded to the millisecond; at
// least half a second.
double SpokenSeconds(std::string_view text, double speed);

// |text| cut after each sentence mark, with surrounding blanks removed and
// empty pieces dropped.
std::vector<std::string> Sentences(std::string_view text);

// |v| rounded to the millisecond.
double Round3(double v);

}  // namespace orvane::mock
