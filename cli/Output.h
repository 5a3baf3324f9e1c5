// The tool's answers on standard output: one line of text, or one JSON object with --json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simhost/SimHost.h"

namespace quillmark::cli {

std::string HexWord(uint32_t value);       // 0xD202EF8D
std::string ShortestDouble(double value);  // shortest round-trip form: 0.5, 1

// The kernel table the plug-in's pixel loops run, and every table this CPU runs, best first.
struct KernelReport {
  std::string inUse;
  std::vector<std::string> runnable;
};

class Output {
 public:
  Output(std::ostream& out, bool json) : out_(out), json_(json) {}

  void Hash(uint32_t hash);
  void Fraction(const std::string& method, double result);
  // A grey picture written to path; nullopt when the method gave none ("nil" or "false").
  void Written(const std::string& method, const std::optional<std::string>& path,
               const std::string& failedResult);
  // What the plug-in registered, and the kernel table its pixel loops run.
  void Registration(const simhost::Registry& registry, const KernelReport& kernels);
  void Json(const nlohmann::ordered_json& object);

 private:
  std::ostream& out_;
  bool json_;
};

// The registry as the JSON object of `info --json`.
nlohmann::ordered_json RegistrationJson(const simhost::Registry& registry,
                                        const KernelReport& kernels);
std::string RegistrationKind(const simhost::Registry& registry);  // "class", "module", "none"

}  // namespace quillmark::cli
