// Test names for table rows:
//
//   INSTANTIATE_TEST_SUITE_P(Table, KcsOutcome, ::testing::Values(...), host::RowName);
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace host {

// A table row's Shows text as a test name: every character but letters and digits
// becomes '_'.
inline std::string RowNameOf(std::string_view Shows) {
  std::string Name(Shows);
  for (char &Character : Name) {
    Character = std::isalnum(static_cast<unsigned char>(Character)) ? Character : '_';
  }
  return Name;
}

// Name generator for INSTANTIATE_TEST_SUITE_P over rows with a `Shows` text.
inline constexpr auto RowName = [](const auto &Info) { return RowNameOf(Info.param.Shows); };

// Name generator for rows whose `Name` is already a test name ("Kcs", "Bt", ...).
inline constexpr auto NamedRow = [](const auto &Info) { return std::string(Info.param.Name); };

}  // namespace host
