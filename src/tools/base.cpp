/*
 * Turns declared tool tables into the JSON definitions that clients see, and runs tool calls
 * against the Open API. The argument builders fill ArgDecl values, and BuildTool renders a table
 * of them as a JSON schema. ToolMap pairs each definition with its handler, and a handler can use
 * Forward to do the call with a client of its own.
 */
#include "tools/base.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/config.h"
#include "tools/tool_audio.h"
#include "tools/tool_common_function.h"
#include "tools/tool_customised_audio_man.h"
#include "tools/tool_customised_person.h"
#include "tools/tool_video.h"
#include "utils/json/reader.h"

namespace orvane::tools {

namespace {

// The last return serves a value outside the enumerators.
const char* TypeName(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "string";
    case ArgType::kNumber:
      return "number";
    case ArgType::kObject:
      return "object";
  }
  return "string";
}

// The nested properties of an object argument. They are fixed texts of the
// tool tables, so one that does not parse is a defect of the build: stop.
Json ParseProperties(const char* tool, const char* arg, const char* text) {
  Json properties;
  // |err| is empty when the text parses but is, say, an array; the message below therefore
  // supplies its own reason in that case.
  if (Error err = json::Parse(text, &properties); err || !properties.is_object()) {
    std::fprintf(stderr, "tool %s: the properties of argument %s are not a JSON object: %s\n", tool,
                 arg, err ? err->c_str() : "not an object");
    std::abort();
  }
  return properties;
}

}  // namespace

// ArgDecl stores the bare pointers, so |name| and |description| must outlive the declaration;
// string literals do.
ArgDecl String(const char* name, const char* description, std::vector<std::string> enum_values) {
  ArgDecl arg{name, ArgType::kString, description};
  arg.enum_values = std::move(enum_values);
  return arg;
}

// The default is always set, so even a number wrapped in Required shows one in its schema.
ArgDecl Number(const char* name, const char* description, double default_value) {
  ArgDecl arg{name, ArgType::kNumber, description};
  arg.default_value = default_value;
  return arg;
}

// Only the pointer to the JSON text is kept. It is parsed in BuildTool, so a malformed text shows
// up there and not here.
ArgDecl Object(const char* name, const char* description, const char* properties_json,
               std::vector<std::string> nested_required) {
  ArgDecl arg{name, ArgType::kObject, description};
  arg.properties_json = properties_json;
  arg.nested_required = std::move(nested_required);
  return arg;
}

// Takes and returns a value, so it can wrap a builder: Required(String(...)).
ArgDecl Required(ArgDecl arg) {
  arg.required = true;
  return arg;
}

mcp::ToolDefinition BuildTool(const ToolDecl& decl) {
  // Explicit empty containers: a tool without arguments then lists "properties" as {} and not as
  // null.
  Json properties = Json::object();
  Json required = Json::array();
  for (const ArgDecl& arg : decl.args) {
    Json property = Json::object();
    property["type"] = TypeName(arg.type);
    if (arg.description != nullptr && *arg.description != '\0') {
      property["description"] = arg.description;
    }
    // Tests whether a default is present, not its value, so a default of 0 is still written.
    if (arg.default_value) property["default"] = *arg.default_value;
    if (!arg.enum_values.empty()) property["enum"] = arg.enum_values;
    if (arg.properties_json != nullptr) {
      property["properties"] = ParseProperties(decl.name, arg.name, arg.properties_json);
    }
    if (!arg.nested_required.empty()) property["required"] = arg.nested_required;
    // Names must be unique within a tool: a repeated one would replace the earlier property, yet
    // could be listed twice as required.
    properties[arg.name] = std::move(property);
    if (arg.required) required.push_back(arg.name);
  }

  Json input_schema = {{"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) input_schema["required"] = std::move(required);

  // The annotations are constants, so a declaration cannot change them.
  Json tool = {
      {"annotations", {{"destructiveHint", true}, {"openWorldHint", true}}},
      {"inputSchema", std::move(input_schema)},
      {"name", decl.name},
  };
  if (decl.description != nullptr && *decl.description != '\0') {
    tool["description"] = decl.description;
  }
  return mcp::ToolDefinition{decl.name, std::move(tool)};
}

// Builds a new client for each call from the current configuration, so no client state carries
// over between calls. The arguments go to |op| unchanged: schema defaults are not filled in and
// required ones are not checked here.
mcp::HandlerOutcome Forward(const mcp::CallContext& ctx, const mcp::CallToolRequest& request,
                            Operation op) {
  service::OrvaneOpenApiService client = service::NewOrvaneOpenApiService(
      ctx, config::GetOpenAPIHost(), config::AppId, config::AppSecret, config::SourceDir);
  service::ApiResult result = op(client, request.arguments);
  // The error is returned twice: as a result for the client and as the outcome's own error for the
  // calling code.
  if (result.err) return {mcp::ErrorResult(*result.err), result.err};
  return {mcp::CallToolResult{std::move(result.raw)}, std::nullopt};
}

const std::map<std::string, MapReflection>& ToolMap() {
  // Built on the first call, so that is when BuildTool would abort over bad nested properties.
  // Keys may differ from the listed names: "audio_task_state" holds the tool
  // "get_audio_task_state". A new entry needs a new key, since std::map keeps only the first of
  // two equal ones.
  static const std::map<std::string, MapReflection> map = {
      {"create_audio_task", {CreateAudioTaskTool(), CreateAudioTaskFunc}},
      {"audio_task_state", {GetAudioTaskStateTool(), GetAudioTaskStateFunc}},
      {"get_user_info", {UserInfoTool(), UserInfoFunc}},
      {"access_token", {GetAccessTokenTool(), GetAccessTokenFunc}},
      {"font_list", {FontListTool(), FontListFunc}},
      {"create_customised_audio", {CreateCustomisedAudioManTool(), CreateCustomisedAudioManFunc}},
      {"delete_customised_audio", {DeleteCustomisedAudioManTool(), DeleteCustomisedAudioManFunc}},
      {"customised_audio", {GetCustomisedAudioManTool(), GetCustomisedAudioManFunc}},
      {"list_customised_audio", {ListCustomisedAudioManTool(), ListCustomisedAudioManFunc}},
      {"list_common_dp", {ListCommonDigitalPersonTool(), ListCommonDigitalPersonFunc}},
      {"create_customised_person", {CreateCustomisedPersonTool(), CreateCustomisedPersonFunc}},
      {"delete_customised_person", {DeleteCustomisedPersonTool(), DeleteCustomisedPersonFunc}},
      {"customised_person", {GetCustomisedPersonTool(), GetCustomisedPersonFunc}},
      {"list_customised_person", {ListCustomisedPersonTool(), ListCustomisedPersonFunc}},
      {"create_video", {CreateVideoTool(), CreateVideoFunc}},
      {"delete_video", {DeleteVideoTool(), DeleteVideoFunc}},
      {"video", {VideoTool(), VideoFunc}},
      {"video_list", {VideoListTool(), VideoListFunc}},
  };
  return map;
}

}  // namespace orvane::tools
