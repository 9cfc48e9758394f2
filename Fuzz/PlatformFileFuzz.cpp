// The platform file as the tool reads it: any text gives a description, or one clean
// error that names the file and a line of it and leaves the caller's setup alone.
// Nothing escapes as an exception, leaks or crashes. An accepted description printed
// as the effective platform reads back to the same description: the printer writes
// every key, so the same description prints the same text.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "PlatformFile.h"
#include "PlatformPrinter.h"
#include "Support/FuzzSupport.h"

namespace {

constexpr const char *kSource = "fuzz.toml";

// The line number of "fuzz.toml:LINE:COLUMN: ...", 0 when the message has another form.
size_t LineOf(const std::string &Error) {
  const std::string Prefix = std::string(kSource) + ":";
  if (Error.rfind(Prefix, 0) != 0) {
    return 0;
  }
  size_t Line = 0;
  const char *Start = Error.data() + Prefix.size();
  const auto [End, Code] = std::from_chars(Start, Error.data() + Error.size(), Line);
  return (Code == std::errc() && End != Start && *End == ':') ? Line : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  host::tool::PlatformSetup Setup;
  Setup.Source = "untouched";
  std::string Error;
  if (host::tool::ParsePlatformText(Text, kSource, &Setup, &Error)) {
    FUZZ_CHECK(Setup.Source == kSource);
    FUZZ_CHECK(Error.empty());
    const std::string Printed = host::tool::PlatformText(Setup);
    host::tool::PlatformSetup Again;
    FUZZ_CHECK(host::tool::ParsePlatformText(Printed, kSource, &Again, &Error));
    FUZZ_CHECK(host::tool::PlatformText(Again) == Printed);
    return 0;
  }
  FUZZ_CHECK(Setup.Source == "untouched");
  size_t Lines = 1;
  for (char C : Text) {
    Lines += (C == '\n') ? 1 : 0;
  }
  const size_t Line = LineOf(Error);
  FUZZ_CHECK(Line >= 1 && Line <= Lines);
  FUZZ_CHECK(Error.find('\n') == std::string::npos);
  return 0;
}
