// The custom voices: trained in the background from a recording.

#include <utility>

#include "params.h"
#include "sandbox.h"
#include "sandbox_state.h"
#include "work_progress.h"

namespace orvane::mock {
namespace {

// Derives status and progress from the creation time at each reading. audio_path stays empty until
// the training is done, and err_msg is always empty because this simulated training has no failing
// outcome.
Json VoiceRecord(const Voice& voice, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(voice.created, options.work_seconds, now);
  const bool done = progress.status == kStatusDone;
  return {{"id", voice.id},
          {"name", voice.name},
          {"type", voice.type},
          {"progress", progress.percent},
          {"audio_path", done ? options.file_base + "voices/" + voice.id + ".wav" : ""},
          {"err_msg", ""},
          {"status", progress.status}};
}

}  // namespace

// Fills a Voice while it checks the parameters, and adds it to the table only as the last step, so
// a refusal leaves no trace. The recording's address must be given but is not kept.
Outcome Sandbox::CreateVoice(const Json& params, double now) {
  Voice voice;
  std::string url;
  voice.type = "standard";
  if (MaybeFault f = RequireString(params, "name", &voice.name)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireUrl(params, "url", &url)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalString(params, "model_type", &voice.type)) {
    return Refuse(std::move(*f));
  }
  // Both texts are optional and only their type matters here; neither is stored.
  if (MaybeFault f = CheckMembers(params, "", {},
                                  {{"text", TypeRule::kString}, {"callback", TypeRule::kString}})) {
    return Refuse(std::move(*f));
  }
  // A model_type sent as an empty string ends up as the default too.
  if (voice.type.empty()) voice.type = "standard";
  // These two bounds carry the reply size promised in sandbox.h: 100 entries with 2 texts of 4096
  // bytes, each byte written as up to 6, make 4915200 bytes.
  if (MaybeFault f = AtMostBytes(voice.name, kMaxNameBytes, "name")) return Refuse(std::move(*f));
  if (MaybeFault f = AtMostBytes(voice.type, kMaxNameBytes, "model_type")) {
    return Refuse(std::move(*f));
  }
  voice.created = now;
  if (MaybeFault f = RoomIn(state_->voices, voice, "custom voices", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok(state_->voices.Add(std::move(voice)).id);
}

Outcome Sandbox::DeleteVoice(const Json& params, double) {
  return DeleteById(state_->voices, "custom voice", params);
}

Outcome Sandbox::GetVoice(const Json& params, double now) {
  return GetById(state_->voices, "custom voice", params,
                 [&](const Voice& voice) { return VoiceRecord(voice, options_, now); });
}

Outcome Sandbox::ListVoices(const Json& params, double now) {
  return ListPage(state_->voices, params,
                  [&](const Voice& voice) { return VoiceRecord(voice, options_, now); });
}

}  // namespace orvane::mock
