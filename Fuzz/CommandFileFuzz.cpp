// The exec command file and the request words in it: any text gives the requests of
// its lines, or one clean error naming the line ("NAME:LINE: ...") with the requests
// of the lines before it kept. Every request read back from the text it records is
// the same request.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Requests.h"
#include "Support/FuzzSupport.h"

namespace {

constexpr const char *kName = "fuzz.cmds";

bool SameRequest(const host::tool::Request &A, const host::tool::Request &B) {
  return A.Kind == B.Kind && A.Text == B.Text && A.NetFn == B.NetFn && A.Command == B.Command &&
         A.Channel == B.Channel && A.SlaveAddress == B.SlaveAddress && A.Data == B.Data && A.Now == B.Now &&
         A.SelSeconds == B.SelSeconds;
}

// What one line gives on its own: nothing (blank or comment), a request, or an error.
enum class LineResult { Blank, Request, Error };
LineResult ParseLine(const std::string &Line, host::tool::Request *Out) {
  std::vector<std::string> Words;
  std::string Problem;
  if (!host::tool::SplitWords(Line, &Words, &Problem)) {
    FUZZ_CHECK(!Problem.empty());
    return LineResult::Error;
  }
  if (Words.empty()) {
    return LineResult::Blank;
  }
  if (Words[0] == "exec") {
    return LineResult::Error;
  }
  if (!host::tool::ParseRequest(Words, Out, &Problem)) {
    FUZZ_CHECK(!Problem.empty());
    return LineResult::Error;
  }
  return LineResult::Request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  std::istringstream In(Text);
  std::vector<host::tool::Request> Requests;
  std::string Error;
  const bool Ok = host::tool::ParseCommandFile(In, kName, &Requests, &Error);

  // The same text line by line: what each line gives alone.
  std::istringstream Again(Text);
  std::string Line;
  size_t Number = 0, Taken = 0;
  size_t BadLine = 0;
  while (std::getline(Again, Line)) {
    Number++;
    host::tool::Request R;
    const LineResult Result = ParseLine(Line, &R);
    if (Result == LineResult::Error) {
      BadLine = Number;
      break;
    }
    if (Result == LineResult::Request) {
      FUZZ_CHECK(Taken < Requests.size() && SameRequest(Requests[Taken], R));
      // The text a request records reads back as the same request.
      host::tool::Request Back;
      FUZZ_CHECK(ParseLine(R.Text, &Back) == LineResult::Request && SameRequest(Back, R));
      Taken++;
    }
  }
  FUZZ_CHECK(Taken == Requests.size());
  if (Ok) {
    FUZZ_CHECK(BadLine == 0 && Error.empty());
    return 0;
  }
  const std::string Prefix = std::string(kName) + ":" + std::to_string(BadLine) + ": ";
  FUZZ_CHECK(BadLine != 0 && Error.rfind(Prefix, 0) == 0 && Error.size() > Prefix.size());
  return 0;
}
