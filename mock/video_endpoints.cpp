// The videos: a digital person speaking a text or a recording, synthesised in
// the background, their seconds counted against the account's limit.

#include <algorithm>
#include <cmath>
#include <utility>

#include "catalogue.h"
#include "params.h"
#include "sandbox.h"
#include "sandbox_state.h"
#include "work_progress.h"

namespace orvane::mock {
namespace {

// Bound of positions in both directions and of sizes from above; sizes start at 1.
constexpr double kMaxCoordinate = 100000;

// Nothing about progress is stored: each reading derives it from the creation time. With
// work_seconds at 5, a video created at 100 and read at 102 is running at 40 percent, and from 105
// on it is done and has its addresses.
Json VideoRecord(const Video& video, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(video.created, options.work_seconds, now);
  const bool done = progress.status == kStatusDone;
  const std::string stem = options.file_base + "videos/" + video.id;
  // Indexed by WorkStatus, whose values start at 1, so the first slot only fills position 0. A new
  // status needs an entry here too.
  static constexpr const char* kMessages[] = {"", "queued", "synthesising", "success"};
  // The address fields are present from the start but stay empty until the work is done.
  // create_time is in milliseconds, so a creation at 12.5 seconds reads 12500.
  return {{"id", video.id},
          {"status", progress.status},
          {"progress", progress.percent},
          {"msg", kMessages[progress.status]},
          {"video_url", done ? stem + ".mp4" : ""},
          {"subtitle_data_url", done && video.subtitles ? stem + ".srt" : ""},
          {"create_time", static_cast<int64_t>(video.created * 1000)},
          {"preview_url", done ? stem + ".jpg" : ""},
          {"duration", video.duration},
          {"audio_urls", done ? Json::array({stem + ".mp3"}) : Json::array()}};
}

}  // namespace

// Checks all parameters before it touches the account, then the seconds limit, then the storage
// bound, so a refusal at any step leaves tables and counters as they were. The order of the checks
// decides which fault is reported when a request has several. Of the parameters, only the duration
// and the subtitle switch reach the stored Video.
Outcome Sandbox::CreateVideo(const Json& params, double now) {
  const Json* person = nullptr;
  const Json* audio = nullptr;
  std::string person_id;
  if (MaybeFault f = RequireObject(params, "person", &person)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(*person, "id", &person_id, "person.id")) {
    return Refuse(std::move(*f));
  }
  // Checked for its range of 1 to 2 and then dropped, like the position and size of the person
  // below.
  int64_t backway = 1;
  if (MaybeFault f = OptionalInteger(*person, "backway", 1, 2, &backway, "person.backway")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = CheckMembers(*person, "person",
                                  {{"x", -kMaxCoordinate, kMaxCoordinate},
                                   {"y", -kMaxCoordinate, kMaxCoordinate},
                                   {"width", 1, kMaxCoordinate},
                                   {"height", 1, kMaxCoordinate}},
                                  {{"drive_mode", TypeRule::kString},
                                   {"figure_type", TypeRule::kString},
                                   {"is_rgba_mode", TypeRule::kBool}})) {
    return Refuse(std::move(*f));
  }

  if (MaybeFault f = RequireObject(params, "audio", &audio)) return Refuse(std::move(*f));
  std::string audio_type = "tts";
  if (MaybeFault f = OptionalEnum(*audio, "type", {"tts", "audio"}, &audio_type, "audio.type")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f =
          CheckMembers(*audio, "audio", {{"volume", 1, 100}},
                       {{"wav_url", TypeRule::kString}, {"language", TypeRule::kString}})) {
    return Refuse(std::move(*f));
  }
  // Stands for a recording, which is not fetched or measured here: it counts as 10 seconds
  // whatever its length. Spoken text replaces the value below.
  int duration = 10;
  if (audio_type == "tts") {
    const Json* tts = nullptr;
    std::vector<std::string> lines;
    std::string voice;
    double speed = 1;
    if (MaybeFault f = RequireObject(*audio, "tts", &tts, "audio.tts")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = RequireStringList(*tts, "text", &lines, "audio.tts.text")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = RequireString(*tts, "audio_man", &voice, "audio.tts.audio_man")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = OptionalNumber(*tts, "speed", 0.5, 2, &speed, "audio.tts.speed")) {
      return Refuse(std::move(*f));
    }
    double seconds = 0;
    // Each line is timed by itself, with SpokenSeconds' minimum of half a second, so many short
    // lines cost more than one joined text. Two lines of 10 characters at speed 1 take 2.2 seconds
    // each, 4.4 together, which is charged as 5.
    for (const std::string& line : lines) seconds += SpokenSeconds(line, speed);
    // Whole seconds are charged, rounded up, and at least 1 even if the sum is 0.
    duration = std::max(1, static_cast<int>(std::ceil(seconds)));
  } else {
    std::string wav_url;
    // CheckMembers above looked at the type of wav_url for both kinds of audio; only a recording
    // must have one, and in the form of an address.
    if (MaybeFault f = RequireUrl(*audio, "wav_url", &wav_url, "audio.wav_url")) {
      return Refuse(std::move(*f));
    }
  }

  const Json* bg = nullptr;
  const Json* subtitles = nullptr;
  // Receives bg_color, which is checked but has no effect on the video.
  std::string ignored;
  if (MaybeFault f = OptionalString(params, "bg_color", &ignored)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalObject(params, "bg", &bg, "bg")) return Refuse(std::move(*f));
  if (bg != nullptr) {
    if (MaybeFault f = CheckMembers(*bg, "bg",
                                    {{"x", -kMaxCoordinate, kMaxCoordinate},
                                     {"y", -kMaxCoordinate, kMaxCoordinate},
                                     {"width", 1, kMaxCoordinate},
                                     {"height", 1, kMaxCoordinate}},
                                    {{"src_url", TypeRule::kString}})) {
      return Refuse(std::move(*f));
    }
  }
  // The one subtitle setting that is kept: it decides whether the finished record offers an .srt
  // address. Without a subtitle_config it stays false.
  bool show_subtitles = false;
  if (MaybeFault f = OptionalObject(params, "subtitle_config", &subtitles, "subtitle_config")) {
    return Refuse(std::move(*f));
  }
  if (subtitles != nullptr) {
    if (MaybeFault f =
            CheckMembers(*subtitles, "subtitle_config",
                         {{"x", -kMaxCoordinate, kMaxCoordinate},
                          {"y", -kMaxCoordinate, kMaxCoordinate},
                          {"width", 1, kMaxCoordinate},
                          {"height", 1, kMaxCoordinate},
                          {"font_size", 1, 1000},
                          {"stroke_width", 0, 100}},
                         {{"color", TypeRule::kString}, {"stroke_color", TypeRule::kString}})) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = OptionalBool(*subtitles, "show", &show_subtitles, "subtitle_config.show")) {
      return Refuse(std::move(*f));
    }
    std::string font_id;
    if (MaybeFault f = OptionalString(*subtitles, "font_id", &font_id, "subtitle_config.font_id")) {
      return Refuse(std::move(*f));
    }
    // An empty font_id counts as no choice; any other must be known to the catalogue.
    if (!font_id.empty() && !IsKnownFont(font_id)) {
      return Refuse(InvalidParameter("subtitle_config.font_id", "names no font of font_list"));
    }
  }
  // The screen sizes are only held to 1 to 10000; their values are not kept.
  for (const char* key : {"screen_width", "screen_height"}) {
    double ignored_size = 0;
    if (MaybeFault f = OptionalNumber(params, key, 1, 10000, &ignored_size)) {
      return Refuse(std::move(*f));
    }
  }

  // The limit itself may be reached: with 36000 allowed and 35990 used, a video of 10 seconds
  // passes and one of 11 is refused. The message gives the seconds used before this request.
  if (state_->video_seconds_used + duration > options_.video_seconds_limit) {
    return Refuse(kCodeLimit,
                  "video seconds limit reached: " + std::to_string(state_->video_seconds_used) +
                      " of " + std::to_string(options_.video_seconds_limit) + " used");
  }
  Video video;
  video.created = now;
  video.duration = duration;
  video.subtitles = show_subtitles;
  // Must come before the seconds are charged, or a creation refused for lack of room would still
  // use up part of the limit.
  if (MaybeFault f = RoomIn(state_->videos, video, "videos", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  state_->video_seconds_used += duration;
  return Ok(state_->videos.Add(std::move(video)).id);
}

// Only the table is handed on, so video_seconds_used keeps its value: deleting a video does not
// give its seconds back.
Outcome Sandbox::DeleteVideo(const Json& params, double) {
  return DeleteById(state_->videos, "video", params);
}

Outcome Sandbox::GetVideo(const Json& params, double now) {
  return GetById(state_->videos, "video", params,
                 [&](const Video& video) { return VideoRecord(video, options_, now); });
}

// All entries of a page are computed for the same |now|, so their progress values can be compared
// with each other.
Outcome Sandbox::ListVideos(const Json& params, double now) {
  return ListPage(state_->videos, params,
                  [&](const Video& video) { return VideoRecord(video, options_, now); });
}

}  // namespace orvane::mock
