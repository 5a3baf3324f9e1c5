/*
 * Writes each answer in one of two forms chosen by json_: plain text, or a single-line JSON object
 * that goes through Json. Hash, Fraction and Written cover method results, and Registration covers
 * what the plug-in registered, as text itself or through RegistrationJson. Both forms walk the
 * members with ForEach, so they list them in the same order. The ordered JSON type keeps keys as
 * they are inserted, which makes that order part of the output.
 */
#include "cli/Output.h"

#include <charconv>
#include <cstdio>

namespace quillmark::cli {

std::string HexWord(uint32_t value) {
  // 0x, eight digits and the terminator take 11 of the 16 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string ShortestDouble(double value) {
  char text[64];
  // to_chars without a precision picks the shortest digits that read back as the same double; it
  // writes no terminator, so the string is cut at end.
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, error == std::errc() ? end : text);
}

void Output::Hash(uint32_t hash) {
  if (json_)
    Json({{"method", "HashZRV"}, {"result", hash}});
  else
    out_ << HexWord(hash) << "\n";
}

void Output::Fraction(const std::string& method, double result) {
  if (json_)
    Json({{"method", method}, {"result", result}});
  else
    out_ << ShortestDouble(result) << "\n";
}

void Output::Written(const std::string& method, const std::optional<std::string>& path,
                     const std::string& failedResult) {
  if (json_) {
    nlohmann::ordered_json object = {{"method", method}};
    if (path) {
      object["result"] = true;
      object["output"] = *path;
    } else if (failedResult == "false") {
      object["result"] = false;
    } else {
      // A failed result other than false, such as nil, becomes null here, while text mode prints
      // it as given.
      object["result"] = nullptr;
    }
    Json(object);
  } else {
    out_ << (path ? *path : failedResult) << "\n";
  }
}

std::string RegistrationKind(const simhost::Registry& registry) {
  switch (registry.kind) {
    case simhost::Registry::Kind::ClassExtension:
      return "class";
    case simhost::Registry::Kind::Module:
      return "module";
    case simhost::Registry::Kind::None:
      break;
  }
  return "none";
}

namespace {

// A class extension lists its instance members, then its shared ones; a module has only
// shared members.
template <typename Member, typename F>
void ForEach(const std::vector<Member>& first, const std::vector<Member>& second, F f) {
  for (const auto& m : first) f(m);
  for (const auto& m : second) f(m);
}

std::string AttributesText(const simhost::RegisteredProperty& property) {
  std::string text;
  // The separator goes before each pair but the first: a=1 and b=2 give a="1", b="2".
  for (const auto& [name, value] : property.attributes) {
    if (!text.empty()) text += ", ";
    text += name + "=\"" + value + "\"";
  }
  return text.empty() ? "none" : text;
}

}  // namespace

nlohmann::ordered_json RegistrationJson(const simhost::Registry& registry,
                                        const KernelReport& kernels) {
  // Made an array explicitly, so that a plug-in without methods gives [] and not null.
  nlohmann::ordered_json methods = nlohmann::ordered_json::array();
  ForEach(registry.methods, registry.sharedMethods, [&](const simhost::RegisteredMethod& m) {
    methods.push_back({{"declaration", m.declaration}, {"flags", m.flags}});
  });
  nlohmann::ordered_json properties = nlohmann::ordered_json::array();
  ForEach(
      registry.properties, registry.sharedProperties, [&](const simhost::RegisteredProperty& p) {
        nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
        // A repeated attribute name keeps only its last value here, while AttributesText prints
        // each pair.
        for (const auto& [name, value] : p.attributes) attributes[name] = value;
        properties.push_back(
            {{"name", p.name}, {"type", p.type}, {"flags", p.flags}, {"attributes", attributes}});
      });
  return {{"registration", RegistrationKind(registry)},
          {"name", registry.name},
          {"sdk_version", registry.version},
          {"kernels", kernels.inUse},
          {"kernels_runnable", kernels.runnable},
          {"methods", methods},
          {"properties", properties}};
}

void Output::Registration(const simhost::Registry& registry, const KernelReport& kernels) {
  if (json_) {
    Json(RegistrationJson(registry, kernels));
    return;
  }
  std::string kind = registry.kind == simhost::Registry::Kind::Module ? "module"
                     : registry.kind == simhost::Registry::Kind::ClassExtension
                         ? "class extension of"
                         : "nothing";
  out_ << "registration: " << kind;
  if (!registry.name.empty()) out_ << " " << registry.name;
  out_ << "\nSDK version:  " << registry.version << "\n";
  out_ << "kernels:      " << kernels.inUse << " (this CPU runs:";
  for (const std::string& name : kernels.runnable) out_ << " " << name;
  out_ << ")\n";
  out_ << "methods:\n";
  ForEach(registry.methods, registry.sharedMethods, [&](const simhost::RegisteredMethod& m) {
    out_ << "  " << HexWord(m.flags) << "  " << m.declaration << "\n";
  });
  out_ << "properties:\n";
  // Set from either list, because ForEach may find properties in one and not the other.
  bool any = false;
  ForEach(registry.properties, registry.sharedProperties,
          [&](const simhost::RegisteredProperty& p) {
            any = true;
            out_ << "  " << HexWord(p.flags) << "  " << p.name << " as " << p.type
                 << "  attributes: " << AttributesText(p) << "\n";
          });
  if (!any) out_ << "  none\n";
}

void Output::Json(const nlohmann::ordered_json& object) {
  // dump() without an indent escapes line breaks inside strings, so an object stays on one line;
  // it throws on text that is not valid UTF-8.
  out_ << object.dump() << "\n";
}

}  // namespace quillmark::cli
