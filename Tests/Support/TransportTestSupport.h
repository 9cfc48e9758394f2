// Helpers that the transport tests share:
//
//   INSTANTIATE_TEST_SUITE_P(Table, KcsOutcome, ::testing::Values(...), host::RowName);
//   host::SlotCall Call = host::CallSlot(Record->Protocol.ExecuteIpmiCmd, &Record->Protocol,
//                                        GetDeviceId, {}, 255, 0xEE, 0x1234);
//   EXPECT_EQ(Call.Response, host::DeviceIdAnswer());
//   EXPECT_TRUE(host::HasBlock(DebugLines(), {"  Response (1c, 01)", "    Status          : Success"}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IpmiInterface.h"
#include "Support/RowName.h"

namespace host {

// A response body as the caller receives it: the completion code, then Data.
std::vector<uint8_t> WithCompletionCode(const std::vector<uint8_t> &Data, uint8_t CompletionCode = 0x00);

// Completion code 0 and the default simulated BMC's 15 Get Device ID bytes.
std::vector<uint8_t> DeviceIdAnswer();

// 15 Get Device ID data bytes unlike the default BMC's, for a test that sets them up
// and wants to see them arrive.
std::vector<uint8_t> OtherDeviceId();

// Whether Block appears in Lines as consecutive lines.
bool HasBlock(const std::vector<std::string> &Lines, const std::vector<std::string> &Block);

// What one request through an execute slot left behind.
struct SlotCall {
  EFI_STATUS Status;
  std::vector<uint8_t> Buffer;    // the caller's whole 256-byte buffer afterwards
  std::vector<uint8_t> Response;  // Buffer cut to the returned count
  UINT8 Count;                    // the count as returned
  UINT16 ErrorStatus;             // the ErrorStatus word afterwards; 0 when none was passed
};

// One request through Slot with a caller's buffer of 256 Fill bytes and a count of
// Capacity. ErrorStatus is the start value of the word passed; without it the
// slot gets a null ErrorStatus.
SlotCall CallSlot(IPMI_EXECUTE_IPMI_CMD Slot, IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd,
                  std::vector<uint8_t> Request, UINT8 Capacity, uint8_t Fill, std::optional<UINT16> ErrorStatus);

}  // namespace host
