// A file's whole text, for the readers of the tool's input files.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace host::tool {

// The whole file, or nothing when it cannot be opened or read to its end.
inline std::optional<std::string> ReadFileText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return std::nullopt;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  if (In.bad()) {
    return std::nullopt;
  }
  return Text.str();
}

}  // namespace host::tool
