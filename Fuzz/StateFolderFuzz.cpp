// The state folder (--state DIR) as the tool reads it before a boot: the input up to
// its first zero byte is variables.json, the rest (when there is a zero byte) is
// machine.json. The folder is refused with a message naming it, or loaded whole into
// the machine; a refusal leaves the machine as it was, and nothing ever writes to the
// folder. Nothing escapes as an exception, leaks or crashes.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Machine.h"
#include "PlatformFile.h"
#include "StateFolder.h"
#include "Support/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

// One scratch folder per process, removed at exit; in memory (/dev/shm) where the
// system has it, as creating and removing files on a disk took most of an input's time.
struct Scratch {
  fs::path Root;
  Scratch() {
    std::error_code Code;
    const std::string Base = fs::is_directory("/dev/shm", Code) ? "/dev/shm" : "/tmp";
    std::string Template = Base + "/ipmi-smm-state-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(Template.data()) != nullptr);
    Root = Template;
    FUZZ_CHECK(fs::create_directory(Root / "state", Code));
  }
  ~Scratch() {
    std::error_code Code;
    fs::remove_all(Root, Code);
  }
};

std::string Slurp(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void Put(const fs::path &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  FUZZ_CHECK(Out.good());
}

// What the folder holds: each file's name and bytes.
std::vector<std::pair<std::string, std::string>> Contents(const fs::path &Folder) {
  std::vector<std::pair<std::string, std::string>> Files;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Folder)) {
    Files.emplace_back(Entry.path().filename().string(), Slurp(Entry.path()));
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

// The variable store as its own file format writes it.
std::string Saved(const host::VariableStore &Store, const fs::path &Path) {
  std::string Error;
  FUZZ_CHECK(Store.Save(Path.string(), &Error));
  return Slurp(Path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Scratch Place;
  // The folder stays; its two files are written anew (or removed) for each input.
  const fs::path Folder = Place.Root / "state";
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  const size_t Split = Input.find('\0');
  Put(Folder / "variables.json", Input.substr(0, Split));
  if (Split != std::string::npos) {
    Put(Folder / "machine.json", Input.substr(Split + 1));
  } else {
    std::error_code Code;
    fs::remove(Folder / "machine.json", Code);
  }
  const auto Before = Contents(Folder);

  host::tool::StateFolder State(Folder.string());
  std::string Error;
  const bool Read = State.Read(&Error);
  FUZZ_CHECK(Contents(Folder) == Before);
  if (!Read) {
    FUZZ_CHECK(Error.rfind(Folder.string(), 0) == 0);
    return 0;
  }
  // A folder with both files that reads: the machine takes all of it, or none.
  FUZZ_CHECK(Split != std::string::npos && State.HoldsClocks());
  host::tool::Machine M(host::tool::EmbeddedDefaultPlatform());
  host::BuiltPlatform &P = M.Platform();
  const std::string VariablesBefore = Saved(P.Platform.Variables, Place.Root / "before.json");
  const uint8_t PowerBefore = P.Bmcs[0]->SystemPowerState;
  if (!State.ApplyTo(M, &Error)) {
    FUZZ_CHECK(Error.rfind(Folder.string(), 0) == 0);
    FUZZ_CHECK(Saved(P.Platform.Variables, Place.Root / "after.json") == VariablesBefore);
    FUZZ_CHECK(P.Bmcs[0]->SystemPowerState == PowerBefore);
  } else {
    host::VariableStore Expected;
    FUZZ_CHECK(Expected.Load((Folder / "variables.json").string(), &Error));
    FUZZ_CHECK(Saved(P.Platform.Variables, Place.Root / "after.json") == Saved(Expected, Place.Root / "expected.json"));
  }
  FUZZ_CHECK(Contents(Folder) == Before);
  return 0;
}
