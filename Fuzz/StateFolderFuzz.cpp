// The state folder (--state DIR) as the tool reads it before a boot: the input up to
// its first zero byte is variables.json, the rest (when there is a zero byte) is
// machine.json. The files' contents go to the folder's reader as the path form hands
// them over after reading (the path form's own part, that reading never changes the
// folder and a refusal leaves it as it was, is the tool's damaged-state tests'). The
// folder is refused with a message naming it, or loaded whole into the machine; a
// refusal leaves the machine as it was: every folder the default machine takes is
// also offered to a machine of another platform (two BMCs), which must refuse it
// unchanged. Nothing
// escapes as an exception, leaks or crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Machine.h"
#include "PlatformFile.h"
#include "StateFolder.h"
#include "Support/FuzzSupport.h"

namespace {

constexpr const char *kFolder = "fuzz-state";

// The variable store as its own file format writes it.
std::string Saved(const host::VariableStore &Store) {
  std::string Text, Error;
  FUZZ_CHECK(Store.SaveText(&Text, &Error));
  return Text;
}

// Everything a state folder can put into the machine.
std::string StateOf(host::tool::Machine &M) {
  return Saved(M.Platform().Platform.Variables) + host::tool::StateFolder::MachineState(M).dump();
}

// A machine the folders do not belong to (theirs has one BMC), built once: each
// refusal must leave it as it was built.
struct OtherMachine {
  host::tool::Machine M{TwoBmcs()};
  const std::string Built = StateOf(M);
  static host::tool::PlatformSetup TwoBmcs() {
    host::tool::PlatformSetup Setup = host::tool::EmbeddedDefaultPlatform();
    Setup.Description.Bmcs.push_back(Setup.Description.Bmcs[0]);
    return Setup;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  const size_t Split = Input.find('\0');
  host::tool::StateFiles Files;
  Files.Variables = Input.substr(0, Split);
  if (Split != std::string::npos) {
    Files.Machine = Input.substr(Split + 1);
  }

  host::tool::StateFolder State(kFolder);
  std::string Error;
  if (!State.Take(Files, &Error)) {
    FUZZ_CHECK(Error.rfind(kFolder, 0) == 0);
    return 0;
  }
  // A folder with both files that reads: the machine takes all of it, or none.
  FUZZ_CHECK(Split != std::string::npos && State.HoldsClocks());
  host::tool::Machine M(host::tool::EmbeddedDefaultPlatform());
  const std::string Before = StateOf(M);
  if (!State.ApplyTo(M, &Error)) {
    FUZZ_CHECK(Error.rfind(kFolder, 0) == 0);
    FUZZ_CHECK(StateOf(M) == Before);
    return 0;
  }
  host::VariableStore Expected;
  FUZZ_CHECK(Expected.LoadText(*Files.Variables, "variables.json", &Error));
  FUZZ_CHECK(Saved(M.Platform().Platform.Variables) == Saved(Expected));
  // A folder of the default platform (one BMC) does not belong to the other machine.
  static OtherMachine Other;
  FUZZ_CHECK(!State.ApplyTo(Other.M, &Error));
  FUZZ_CHECK(Error.rfind(kFolder, 0) == 0);
  FUZZ_CHECK(StateOf(Other.M) == Other.Built);
  return 0;
}
