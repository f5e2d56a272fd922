// The audio tasks: a text to speak, synthesised in the background into one
// audio slice and one subtitle per sentence.

#include <utility>

#include "params.h"
#include "sandbox.h"
#include "sandbox_state.h"
#include "work_progress.h"

namespace orvane::mock {

// Nothing is synthesised here: the task keeps its text, speed and creation time, and
// AudioTaskState works out the rest on each query. Every check runs before the table is touched,
// so a refused request stores nothing.
Outcome Sandbox::CreateAudioTask(const Json& params, double now) {
  AudioTask task;
  std::string audio_man;
  const Json* text = nullptr;
  if (MaybeFault f = RequireString(params, "audio_man", &audio_man)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireObject(params, "text", &text)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(*text, "text", &task.text, "text.text")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = AtMostBytes(task.text, kMaxTextBytes, "text.text")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = OptionalNumber(params, "speed", 0.5, 2, &task.speed)) {
    return Refuse(std::move(*f));
  }
  // These are checked but not kept; of the numeric settings only speed changes the result, through
  // the length of each sentence.
  if (MaybeFault f = CheckMembers(params, "",
                                  {{"pitch", 0.1, 10},
                                   {"volume", 0, 100},
                                   {"font_size", 1, 1000},
                                   {"width", 1, 10000},
                                   {"height", 1, 10000}},
                                  {})) {
    return Refuse(std::move(*f));
  }
  task.created = now;
  // RoomIn weighs the task as it would be stored, so its fields are filled in first. Add checks no
  // bound itself and must come after.
  if (MaybeFault f = RoomIn(state_->audio_tasks, task, "audio tasks", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok({{"task_id", state_->audio_tasks.Add(std::move(task)).id}});
}

Outcome Sandbox::AudioTaskState(const Json& params, double now) {
  std::string id;
  if (MaybeFault f = RequireString(params, "task_id", &id)) return Refuse(std::move(*f));
  const AudioTask* task = state_->audio_tasks.Find(id);
  if (task == nullptr) return Refuse(NotFound("audio task", id));

  // Progress is computed from the creation time, work_seconds and now on every query. No status is
  // stored, so nothing has to run in between.
  const Progress progress = ProgressAt(task->created, options_.work_seconds, now);
  Json data = {{"id", task->id},
               {"type", "tts"},
               {"status", progress.status},
               {"text", Json::array({task->text})},
               {"full", nullptr},
               {"slice", Json::array()},
               {"errMsg", ""},
               {"errReason", ""},
               {"subtitles", Json::array()},
               {"focus_titles", Json::array()}};
  // Until the task is done, full stays null and the lists stay empty.
  if (progress.status != kStatusDone) return Ok(std::move(data));

  const std::string stem = "audio/" + task->id;
  // The start of the current sentence: with lengths of 1.5 and 2 seconds the subtitles run from 0
  // to 1.5 and from 1.5 to 3.5, and full lasts 3.5.
  double at = 0;
  int index = 0;
  for (const std::string& sentence : Sentences(task->text)) {
    const double seconds = SpokenSeconds(sentence, task->speed);
    const std::string path = stem + "/" + std::to_string(index) + ".mp3";
    data["slice"].push_back(
        {{"url", options_.file_base + path}, {"path", path}, {"duration", seconds}});
    data["subtitles"].push_back({{"key", std::to_string(index)},
                                 {"start_time", Round3(at)},
                                 {"end_time", Round3(at + seconds)},
                                 {"subtitle", sentence},
                                 {"keywords", Json::array()}});
    // Adds the unrounded length, so rounding errors do not pile up and each subtitle starts where
    // the one before ended.
    at += seconds;
    ++index;
  }
  const std::string path = stem + ".mp3";
  data["full"] = {{"url", options_.file_base + path}, {"path", path}, {"duration", Round3(at)}};
  return Ok(std::move(data));
}

}  // namespace orvane::mock
