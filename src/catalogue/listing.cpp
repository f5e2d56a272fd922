#include "catalogue/listing.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "json/reader.h"

namespace orvane::catalogue {

namespace {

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
  auto properties = json::Parse(text);
  if (!properties || !properties->is_object()) {
    std::fprintf(stderr, "tool %s: the properties of argument %s are not a JSON object: %s\n", tool,
                 arg, properties ? "not an object" : properties.error().text.c_str());
    std::abort();
  }
  return std::move(*properties);
}

}  // namespace

Json EffectAnnotations(Effect effect) {
  Json hints = {{"openWorldHint", true}};
  switch (effect) {
    case Effect::kRead:
      hints["readOnlyHint"] = true;
      break;
    case Effect::kCreate:
      hints["destructiveHint"] = false;
      break;
    case Effect::kDelete:
      hints["destructiveHint"] = true;
      break;
  }
  return hints;
}

ArgDecl String(const char* name, const char* description, std::vector<std::string> enum_values) {
  ArgDecl arg{name, ArgType::kString, description};
  arg.enum_values = std::move(enum_values);
  return arg;
}

ArgDecl Number(const char* name, const char* description, double default_value) {
  ArgDecl arg{name, ArgType::kNumber, description};
  arg.default_value = default_value;
  return arg;
}

ArgDecl Object(const char* name, const char* description, const char* properties_json,
               std::vector<std::string> nested_required) {
  ArgDecl arg{name, ArgType::kObject, description};
  arg.properties_json = properties_json;
  arg.nested_required = std::move(nested_required);
  return arg;
}

ArgDecl Required(ArgDecl arg) {
  arg.required = true;
  return arg;
}

mcp::ToolDefinition ListedTool(const ToolRow& decl) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const ArgDecl& arg : decl.args) {
    Json property = Json::object();
    property["type"] = TypeName(arg.type);
    if (arg.description != nullptr && *arg.description != '\0') {
      property["description"] = arg.description;
    }
    if (arg.default_value) property["default"] = *arg.default_value;
    if (!arg.enum_values.empty()) property["enum"] = arg.enum_values;
    if (arg.properties_json != nullptr) {
      property["properties"] = ParseProperties(decl.name, arg.name, arg.properties_json);
    }
    if (!arg.nested_required.empty()) property["required"] = arg.nested_required;
    properties[arg.name] = std::move(property);
    if (arg.required) required.push_back(arg.name);
  }

  Json input_schema = {{"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) input_schema["required"] = std::move(required);

  Json tool = {
      {"annotations", {{"destructiveHint", true}, {"openWorldHint", true}}},
      {"inputSchema", std::move(input_schema)},
      {"name", decl.name},
  };
  if (decl.description != nullptr && *decl.description != '\0') {
    tool["description"] = decl.description;
  }
  return mcp::ToolDefinition{decl.name, std::move(tool), decl.title, EffectAnnotations(decl.effect),
                             decl.kind == ToolKind::kAccessToken};
}

}  // namespace orvane::catalogue
