/*
 * Helpers that build response bodies, search debug output and call a transport's command slot
 * directly. CallSlot gathers status, count, error status and raw buffer in one SlotCall for the
 * test to compare.
 */
#include "Support/TransportTestSupport.h"

#include <algorithm>

#include "Simulator/Bmc.h"

namespace host {

std::vector<uint8_t> WithCompletionCode(const std::vector<uint8_t> &Data, uint8_t CompletionCode) {
  // Filling with CompletionCode sets byte 0, and the copy overwrites the rest: {0x20, 0x81} with
  // code 0 becomes {0x00, 0x20, 0x81}.
  std::vector<uint8_t> Body(1 + Data.size(), CompletionCode);
  std::copy(Data.begin(), Data.end(), Body.begin() + 1);
  return Body;
}

std::vector<uint8_t> DeviceIdAnswer() { return WithCompletionCode(SimulatedBmc::DefaultDeviceId()); }

std::vector<uint8_t> OtherDeviceId() {
  return {0x20, 0x81, 0x05, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0xA4};
}

bool HasBlock(const std::vector<std::string> &Lines, const std::vector<std::string> &Block) {
  // Block must appear as consecutive, identical lines.
  return std::search(Lines.begin(), Lines.end(), Block.begin(), Block.end()) != Lines.end();
}

SlotCall CallSlot(IPMI_EXECUTE_IPMI_CMD Slot, IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd,
                  std::vector<uint8_t> Request, UINT8 Capacity, uint8_t Fill, std::optional<UINT16> ErrorStatus) {
  SlotCall Call{};
  // 256 bytes exceed any UINT8 Capacity, so writes just past it show up against Fill.
  Call.Buffer.assign(256, Fill);
  Call.Count = Capacity;
  Call.ErrorStatus = ErrorStatus.value_or(0);
  Call.Status = Slot(This, NetFnLunCmd, Request.empty() ? nullptr : Request.data(), static_cast<UINT8>(Request.size()),
                     Call.Buffer.data(), &Call.Count, ErrorStatus ? &Call.ErrorStatus : nullptr);
  Call.Response.assign(Call.Buffer.begin(), Call.Buffer.begin() + std::min<size_t>(Call.Count, Call.Buffer.size()));
  return Call;
}

}  // namespace host
