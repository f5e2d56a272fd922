#pragma once
// What a Sandbox keeps under its lock: the issued tokens, a table per kind of
// entity, the video seconds used, and the fixed lists of the account.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "catalogue.h"
#include "entity_table.h"
#include "json/json.h"
#include "sandbox.h"

namespace orvane::mock {

struct AudioTask {
  std::string id;
  std::string text;
  double speed = 1;
  double created = 0;
};

struct Voice {
  std::string id;
  std::string name;
  std::string type;
  double created = 0;
};

struct Person {
  std::string id;
  std::string name;
  std::string train_type;
  double created = 0;
};

struct Video {
  std::string id;
  double created = 0;
  int duration = 0;
  bool subtitles = false;
};

// The stored fields of each entity, as the byte count of its table sees them.
inline Json Kept(const AudioTask& t) {
  return {{"id", t.id}, {"text", t.text}, {"speed", t.speed}, {"created", t.created}};
}
inline Json Kept(const Voice& v) {
  return {{"id", v.id}, {"name", v.name}, {"type", v.type}, {"created", v.created}};
}
inline Json Kept(const Person& p) {
  return {{"id", p.id}, {"name", p.name}, {"train_type", p.train_type}, {"created", p.created}};
}
inline Json Kept(const Video& v) {
  return {
      {"id", v.id}, {"created", v.created}, {"duration", v.duration}, {"subtitles", v.subtitles}};
}

struct Sandbox::State {
  explicit State(const SandboxOptions& options)
      : fonts(FontRecords(options.file_base)),
        common_persons(CommonPersonRecords(options.file_base)) {}

  // Bytes the entities of all tables take.
  size_t EntityBytes() const {
    return audio_tasks.bytes() + voices.bytes() + persons.bytes() + videos.bytes();
  }

  std::unordered_map<std::string, int64_t> tokens;  // token -> expiry (Unix seconds)
  Table<AudioTask> audio_tasks{"audio-task"};
  Table<Voice> voices{"voice"};
  Table<Person> persons{"person"};
  Table<Video> videos{"video"};
  int64_t video_seconds_used = 0;
  const Json fonts;
  const Json common_persons;
};

}  // namespace orvane::mock
