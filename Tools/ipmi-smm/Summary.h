// The text a person reads: the boot summary and each request's result, drawn from the
// same JSON data the --json document carries. Colour only when asked (a terminal
// without NO_COLOR).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace host::tool {

struct TextStyle {
  bool Colour = false;
};

std::string BootSummaryText(const nlohmann::ordered_json &Boot, const TextStyle &Style);
std::string RequestText(const nlohmann::ordered_json &Result, const TextStyle &Style);
std::string DebugLineText(const std::string &Line, const TextStyle &Style);
// Colour when standard output is a terminal and NO_COLOR is unset or empty.
bool WantColour();

}  // namespace host::tool
