// The byte stream an external BMC's VM connection delivers: framing, escapes,
// checksums and control commands. Every frame is either decoded (a control command,
// or a message whose bytes are exactly what the wire carried for it) or dropped with
// a reason; no frame holds more than the longest accepted, so the work and memory per
// received byte are bounded; a decoded answer, sent again, is the very bytes received.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Simulator/ExternalBmc.h"
#include "Support/FuzzSupport.h"

namespace {

// The wire form of a frame's bytes: each special byte escaped, then the end byte.
std::vector<uint8_t> WireOf(const host::vm::Frame &F) {
  std::vector<uint8_t> Wire = host::vm::EncodeControl(F.Bytes);
  Wire.back() = F.Control ? host::vm::ControlEnd : host::vm::MessageEnd;
  return Wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  host::vm::FrameReader Reader;
  size_t FrameStart = 0;
  for (size_t At = 0; At < Size; At++) {
    std::optional<host::vm::Frame> Done = Reader.Take(Data[At]);
    const bool IsEnd = Data[At] == host::vm::MessageEnd || Data[At] == host::vm::ControlEnd;
    FUZZ_CHECK(Done.has_value() == IsEnd);
    if (!Done) {
      continue;
    }
    const std::vector<uint8_t> Received(Data + FrameStart, Data + At + 1);
    FrameStart = At + 1;
    FUZZ_CHECK(Done->Bytes.size() <= host::vm::MaxFrameBytes);
    FUZZ_CHECK(Done->Control == (Data[At] == host::vm::ControlEnd));
    if (!Done->Malformed) {
      // Only the special bytes are ever escaped: a sound frame has one wire form.
      FUZZ_CHECK(WireOf(*Done) == Received);
    }

    // As the answer to the request its first byte numbers, and to another one.
    const uint8_t Sequence = Done->Bytes.empty() ? 0 : Done->Bytes[0];
    host::IpmiMessage Answer;
    const char *Why = host::vm::ReadAnswer(*Done, Sequence, &Answer);
    if (Why == nullptr) {
      FUZZ_CHECK(!Done->Malformed && !Done->Control);
      const uint8_t NetFnLun = static_cast<uint8_t>((Answer.NetFn << 2) | (Answer.Lun & 3));
      FUZZ_CHECK(host::vm::EncodeMessage(Sequence, NetFnLun, Answer.Command, Answer.Data) == Received);
      FUZZ_CHECK(!Answer.Data.empty());  // the completion code at least
      host::IpmiMessage Other;
      FUZZ_CHECK(host::vm::ReadAnswer(*Done, static_cast<uint8_t>(Sequence + 1), &Other) != nullptr);
    } else {
      FUZZ_CHECK(*Why != '\0');
    }
  }
  return 0;
}
