// The digital persons: the public ones of the account's fixed offer, and the
// custom ones, trained in the background from a video.

#include <utility>

#include "params.h"
#include "sandbox.h"
#include "sandbox_state.h"
#include "work_progress.h"

namespace orvane::mock {
namespace {

// Builds the reply for one person. Status and percentage are worked out from the creation time on
// each call, so they move on with |now| without anything being stored.
Json PersonRecord(const Person& person, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(person.created, options.work_seconds, now);
  // The preview address and the voice id stay empty until the work is done, and a "figure" person
  // has no voice id even then.
  const bool done = progress.status == kStatusDone;
  const std::string stem = options.file_base + "persons/" + person.id;
  return {{"id", person.id},
          {"name", person.name},
          {"type", person.train_type},
          {"pic_url", stem + ".png"},
          {"preview_url", done ? stem + ".mp4" : ""},
          {"width", 1080},
          {"height", 1920},
          {"audio_man_id", done && person.train_type == "both" ? person.id + "-voice" : ""},
          {"status", progress.status},
          {"err_reason", ""},
          {"is_open", 1},
          {"reason", ""},
          {"progress", progress.percent},
          {"create_time", static_cast<int32_t>(person.created)}};
}

}  // namespace

Outcome Sandbox::ListCommonPersons(const Json& params, double) {
  int64_t page = 0;
  int64_t size = 0;
  if (MaybeFault f = ReadPaging(params, &page, &size)) return Refuse(std::move(*f));
  const Json& all = state_->common_persons;
  const int64_t total = static_cast<int64_t>(all.size());
  Json list = Json::array();
  // Pages count from 1: with 25 persons and a size of 10, page 3 covers indexes 20 to 24, and page
  // 4 starts past the end and gives an empty list.
  for (int64_t i = (page - 1) * size; i < total && i < page * size; ++i) list.push_back(all[i]);
  return Ok({{"list", std::move(list)}, {"page_info", PageInfo(page, size, total)}});
}

Outcome Sandbox::CreatePerson(const Json& params, double now) {
  Person person;
  std::string video;
  std::string callback;
  // Serves as the default, since OptionalEnum leaves its output alone when the parameter is
  // absent.
  person.train_type = "both";
  if (MaybeFault f = RequireString(params, "name", &person.name)) return Refuse(std::move(*f));
  // The video address and the callback are only checked; neither is kept in the stored person.
  if (MaybeFault f = RequireUrl(params, "material_video", &video)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalEnum(params, "train_type", {"both", "figure"}, &person.train_type)) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = OptionalString(params, "callback", &callback)) return Refuse(std::move(*f));
  if (MaybeFault f = AtMostBytes(person.name, kMaxNameBytes, "name")) return Refuse(std::move(*f));
  // Tested before adding, so with a limit of 3 the third person is accepted and the fourth
  // refused.
  if (state_->persons.size() >= options_.custom_person_limit) {
    return Refuse(kCodeLimit, "custom person limit reached: " +
                                  std::to_string(options_.custom_person_limit) + " persons");
  }
  person.created = now;
  // The storage check needs the complete person, so it has to come before the move into the store.
  if (MaybeFault f = RoomIn(state_->persons, person, "custom persons", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok(state_->persons.Add(std::move(person)).id);
}

Outcome Sandbox::DeletePerson(const Json& params, double) {
  return DeleteById(state_->persons, "custom person", params);
}

Outcome Sandbox::GetPerson(const Json& params, double now) {
  return GetById(state_->persons, "custom person", params,
                 [&](const Person& person) { return PersonRecord(person, options_, now); });
}

// One |now| serves the whole page, so all its records show their progress at the same instant.
Outcome Sandbox::ListPersons(const Json& params, double now) {
  return ListPage(state_->persons, params,
                  [&](const Person& person) { return PersonRecord(person, options_, now); });
}

}  // namespace orvane::mock
