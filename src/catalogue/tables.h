#pragma once
// The tool tables: every tool is one row, declared as data. A row holds what
// the client sees (name, description, argument schema) and the Open API
// endpoint behind it (method, path, where the arguments travel, the payload
// shape its reply is checked against). Adding a tool is adding a row here;
// ARCHITECTURE.md ("Adding a tool") lists what else it touches.

#include <optional>
#include <string>
#include <vector>

#include "http/exchange.h"
#include "json/shape.h"
#include "openapi/endpoint.h"

namespace orvane::catalogue {

enum class ArgType { kString, kNumber, kObject };

// One top-level argument of a tool.
struct ArgDecl {
  const char* name;
  ArgType type;
  const char* description;
  bool required = false;                      // appended to the tool's "required" list
  std::optional<double> default_value = {};   // number arguments only
  std::vector<std::string> enum_values = {};  // allowed strings, in order
  const char* properties_json = nullptr;      // object arguments: nested properties, as JSON text
  std::vector<std::string> nested_required = {};  // object arguments: their own "required" list
};

// A string argument, with its allowed values when |enum_values| is not empty.
ArgDecl String(const char* name, const char* description,
               std::vector<std::string> enum_values = {});
// A number argument with its default.
ArgDecl Number(const char* name, const char* description, double default_value);
// An object argument: its nested properties as JSON text, listed as given,
// and its own "required" list.
ArgDecl Object(const char* name, const char* description, const char* properties_json,
               std::vector<std::string> nested_required = {});
// |arg|, marked for the tool's "required" list.
ArgDecl Required(ArgDecl arg);

// What a call of the tool does.
enum class ToolKind {
  kForward,      // sends the row's endpoint and returns the reply body
  kAccessToken,  // returns the token reply itself (the row has no endpoint); a
                 // bearer credential of the whole account, so for its owner alone
};

// Where a row's endpoint sends the call's arguments: Args::kNone,
// Args::kQuery or Args::kJsonBody.
using Args = openapi::Arguments;

// What a call of the tool does to the account's data, as its annotations
// tell a client that shows titles and annotations.
enum class Effect {
  kRead,    // reads only: readOnlyHint
  kCreate,  // creates a piece of work, destroys nothing: destructiveHint false
  kDelete,  // deletes a piece of work: destructiveHint true
};

struct ToolRow {
  const char* name;
  const char* title;  // a short English name
  Effect effect;
  const char* description;
  std::vector<ArgDecl> args;
  openapi::Endpoint endpoint = {};
  ToolKind kind = ToolKind::kForward;
};

// The tool groups' tables.
const std::vector<ToolRow>& AccountTools();
const std::vector<ToolRow>& AudioTools();
const std::vector<ToolRow>& VoiceTools();
const std::vector<ToolRow>& PersonTools();
const std::vector<ToolRow>& VideoTools();

}  // namespace orvane::catalogue
