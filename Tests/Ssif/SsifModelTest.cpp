// The SSIF BMC target seen from the wire: single- and multi-part writes and reads,
// block numbers, the retry of a block, the busy NACK and the refusal of parts that
// break the sequence.
#include <gtest/gtest.h>

#include <algorithm>

#include "Platform/SmbusHostController.h"
#include "Simulator/SsifModel.h"
#include "Support/RowName.h"

namespace host {
namespace {

class SsifModelTest : public ::testing::Test {
 protected:
  // The 15 ID bytes and the 3 bytes in front of them make an 18-byte response, which fits one
  // block, so Get Device ID serves as the single-part case.
  void SetUp() override {
    Bmc.DeviceId = {0x20, 0x81, 0x05, 0x10, 0x02, 0xBF, 0x57, 0x01, 0x00, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_TRUE(Model.AttachTo(Controller));
  }

  EFI_STATUS Write(uint8_t Command, std::vector<uint8_t> Data) {
    UINTN Length = Data.size();
    return Controller.Execute(Address(), Command, EfiSmbusWriteBlock, TRUE, &Length, Data.data());
  }
  // The block read's data, or nullopt when the read failed.
  std::optional<std::vector<uint8_t>> Read(uint8_t Command) {
    uint8_t Buffer[32];
    UINTN Length = sizeof(Buffer);
    // A NACK, a time-out and a CRC error all become nullopt, so a test cannot tell them apart
    // here.
    if (EFI_ERROR(Controller.Execute(Address(), Command, EfiSmbusReadBlock, TRUE, &Length, Buffer))) {
      return std::nullopt;
    }
    return std::vector<uint8_t>(Buffer, Buffer + Length);
  }
  static EFI_SMBUS_DEVICE_ADDRESS Address() {
    EFI_SMBUS_DEVICE_ADDRESS Device{};
    Device.SmbusDeviceAddress = ssif::DefaultAddress;
    return Device;
  }
  // The delay is in microseconds and the clock in nanoseconds. Call it after the request, because
  // that is when the BMC starts to work.
  void WaitForTheBmc() { Clock.Advance(Model.ResponseDelayUs * 1000); }
  // A response message of 2 + 1 + DataLength bytes, through Get Message.
  void QueueMessage(size_t DataLength) {
    // Data is numbered from 1, so a value tells its place: data byte n sits at offset n + 2 of the
    // response message, behind NetFn, command and completion code. One byte is thus enough to see
    // where a block begins.
    std::vector<uint8_t> Message(DataLength);
    for (size_t Index = 0; Index < DataLength; Index++) {
      Message[Index] = static_cast<uint8_t>(Index + 1);
    }
    Bmc.ReceiveQueue.push_back(Message);
  }

  // The clock comes first and Bmc before Model, because members are initialised in declaration
  // order and the later ones are given the earlier.
  VirtualClock Clock;
  SimulatedBmc Bmc{Clock};
  SmbusHostController Controller{Clock};
  SsifModel Model{Clock, Bmc};
};

TEST_F(SsifModelTest, SinglePartRequestIsAnsweredAfterTheBmcWorked) {
  Model.ResponseDelayUs = 2000;
  Clock.SmbusTransactionCostNs = 0;  // time passes only when the test says so
  ASSERT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x01}), EFI_SUCCESS);

  EXPECT_EQ(Read(ssif::ReadStart), std::nullopt);  // still working: address NACKed
  Clock.Advance(1999999);
  EXPECT_EQ(Read(ssif::ReadStart), std::nullopt);
  // 2000 us are 2000000 ns: 1999999 was still too early, and this last nanosecond makes the
  // response readable at the exact end of the delay.
  Clock.Advance(1);
  auto Response = Read(ssif::ReadStart);

  ASSERT_TRUE(Response);
  // The response NetFn is the request's plus one: 18h is NetFn 06h shifted left by two, 1Ch is
  // 07h. Command and completion code 00h follow.
  std::vector<uint8_t> Expected = {0x1C, 0x01, 0x00};
  Expected.insert(Expected.end(), Bmc.DeviceId.begin(), Bmc.DeviceId.end());
  EXPECT_EQ(*Response, Expected);
}

TEST_F(SsifModelTest, MultiPartWriteDeliversTheWholeMessage) {
  std::vector<uint8_t> Message = {0x18, 0x99};  // an unknown command: only its arrival matters
  for (int Index = 0; Index < 70; Index++) {
    Message.push_back(static_cast<uint8_t>(Index));
  }
  // The 72 bytes go as 32, 32 and 8. Start and middle parts have to be full; only the end part may
  // be shorter.
  ASSERT_EQ(Write(ssif::MultiPartWriteStart, {Message.begin(), Message.begin() + 32}), EFI_SUCCESS);
  ASSERT_EQ(Write(ssif::MultiPartWriteMiddle, {Message.begin() + 32, Message.begin() + 64}), EFI_SUCCESS);
  EXPECT_TRUE(Bmc.Requests.empty());  // nothing goes to the BMC before the end part
  ASSERT_EQ(Write(ssif::MultiPartWriteEnd, {Message.begin() + 64, Message.end()}), EFI_SUCCESS);

  ASSERT_EQ(Model.RequestMessages.size(), 1u);
  EXPECT_EQ(Model.RequestMessages[0], Message);
  ASSERT_EQ(Bmc.Requests.size(), 1u);
  EXPECT_EQ(Bmc.Requests[0].Data, std::vector<uint8_t>(Message.begin() + 2, Message.end()));
  EXPECT_EQ(Model.ProtocolErrors, 0u);
}

TEST_F(SsifModelTest, MultiPartReadNumbersItsBlocksAndEndsWithFFh) {
  QueueMessage(62);  // response message: 2 + 1 + 62 = 65 bytes
  ASSERT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x33}), EFI_SUCCESS);
  WaitForTheBmc();

  // A start block carries 30 message bytes behind its two marker bytes, a middle or end block up
  // to 31 behind its number: 30 + 31 + 4 = 65. The order of the reads matters, since each depends
  // on how far the ones before it got.
  auto Start = Read(ssif::ReadStart);
  auto Middle = Read(ssif::ReadMiddle);
  auto End = Read(ssif::ReadMiddle);
  auto Retry = Read(ssif::ReadRetry);
  auto AfterEnd = Read(ssif::ReadMiddle);

  ASSERT_TRUE(Start && Middle && End && Retry);
  ASSERT_EQ(Start->size(), 32u);
  EXPECT_EQ((*Start)[0], 0x00);
  EXPECT_EQ((*Start)[1], 0x01);
  EXPECT_EQ((*Start)[2], 0x1C);  // NetFn App response
  EXPECT_EQ((*Start)[3], 0x33);
  EXPECT_EQ((*Start)[4], 0x00);  // completion code
  ASSERT_EQ(Middle->size(), 32u);
  EXPECT_EQ((*Middle)[0], 0x00);  // first middle block
  EXPECT_EQ((*Middle)[1], 28);    // message byte 30: data byte 28
  EXPECT_EQ(End->front(), 0xFF);
  EXPECT_EQ(std::vector<uint8_t>(End->begin() + 1, End->end()), (std::vector<uint8_t>{59, 60, 61, 62}));
  EXPECT_EQ(*Retry, *End);  // 0Ah repeats the last block
  EXPECT_EQ(AfterEnd, std::nullopt);
}

TEST_F(SsifModelTest, ReadStartMayBeRepeatedUntilTheNextRequest) {
  ASSERT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x01}), EFI_SUCCESS);
  WaitForTheBmc();
  auto First = Read(ssif::ReadStart);
  auto Again = Read(ssif::ReadStart);
  // Checked first, since two failed reads would compare as equal.
  ASSERT_TRUE(First);
  EXPECT_EQ(Again, First);
}

TEST_F(SsifModelTest, ReadsBeforeAnyRequestAreNacked) {
  EXPECT_EQ(Read(ssif::ReadStart), std::nullopt);
  EXPECT_EQ(Read(ssif::ReadMiddle), std::nullopt);
  EXPECT_EQ(Read(ssif::ReadRetry), std::nullopt);
}

TEST_F(SsifModelTest, BmcThatHasNotStartedAcknowledgesNothing) {
  Bmc.Faults.NeverStarted = true;
  EXPECT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x01}), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Bmc.Requests.empty());
}

// Parts that break the SSIF sequence are refused with a NACK and counted.
struct SequenceCase {
  const char *Shows;
  std::vector<std::pair<uint8_t, size_t>> Parts;  // command, length; the last one is refused
};

class SsifSequenceTest : public SsifModelTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SsifSequenceTest, IsRefused) {
  const auto &Parts = GetParam().Parts;
  for (size_t Index = 0; Index + 1 < Parts.size(); Index++) {
    // Each part has the same filler, so a refusal can come only from command, length or order.
    std::vector<uint8_t> Data(Parts[Index].second, 0x18);
    ASSERT_EQ(Write(Parts[Index].first, Data), EFI_SUCCESS) << "part " << Index;
  }
  std::vector<uint8_t> Last(Parts.back().second, 0x18);
  EXPECT_EQ(Write(Parts.back().first, Last), EFI_DEVICE_ERROR);
  EXPECT_EQ(Model.ProtocolErrors, 1u);
  EXPECT_TRUE(Bmc.Requests.empty());
}

// The message over the limit is 8 full parts of 32 bytes and 2 more, 258 in all, while 255 data
// bytes behind NetFn and command make 257. The one-byte single part holds a NetFn but no command.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsifSequenceTest,
    ::testing::Values(SequenceCase{"MiddleWithoutStart", {{0x07, 32}}},
                      SequenceCase{"EndWithoutStart", {{0x08, 4}}},
                      SequenceCase{"ShortStart", {{0x06, 31}}},
                      SequenceCase{"ShortMiddle", {{0x06, 32}, {0x07, 20}}},
                      SequenceCase{"SinglePartWithoutCommand", {{0x02, 1}}},
                      SequenceCase{"MessageOverTheLimit",
                                   {{0x06, 32}, {0x07, 32}, {0x07, 32}, {0x07, 32}, {0x07, 32}, {0x07, 32},
                                    {0x07, 32}, {0x07, 32}, {0x08, 2}}},
                      SequenceCase{"UnknownCommand", {{0x05, 4}}}),
    host::RowName);

TEST_F(SsifModelTest, HostileAnswersShapeTheBlocks) {
  QueueMessage(62);
  Model.Faults.EmptyMiddleBlocks = 1;
  Model.Faults.OutOfOrderBlockNumbers = true;
  Model.Faults.EndlessMiddleBlocks = true;
  ASSERT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x33}), EFI_SUCCESS);
  WaitForTheBmc();

  ASSERT_TRUE(Read(ssif::ReadStart));
  auto Empty = Read(ssif::ReadMiddle);
  ASSERT_TRUE(Empty);
  EXPECT_TRUE(Empty->empty());
  std::vector<uint8_t> Numbers;
  // Without the faults the second of these reads would already return the end block. Twelve blocks
  // of 31 bytes are 372, far more than the 65-byte message.
  for (int Index = 0; Index < 12; Index++) {
    auto Block = Read(ssif::ReadMiddle);
    ASSERT_TRUE(Block);
    ASSERT_EQ(Block->size(), 32u);
    Numbers.push_back(Block->front());
  }
  EXPECT_EQ(std::count(Numbers.begin(), Numbers.end(), 0xFF), 0);
  EXPECT_FALSE(std::is_sorted(Numbers.begin(), Numbers.end()));
}

TEST_F(SsifModelTest, ShortStartAndResetMidTransfer) {
  QueueMessage(62);
  // The first read start gets a single byte and the next one the full block, as the fault is then
  // used up.
  Model.Faults.ShortStartBlocks = 1;
  Model.Faults.ShortStartLength = 1;
  Model.Faults.ResetAfterMiddleBlocks = 1;
  ASSERT_EQ(Write(ssif::SinglePartWrite, {0x18, 0x33}), EFI_SUCCESS);
  WaitForTheBmc();

  EXPECT_EQ(Read(ssif::ReadStart), (std::vector<uint8_t>{0x00}));
  ASSERT_EQ(Read(ssif::ReadStart)->size(), 32u);
  // The one middle block the fault allows. Of the 65 bytes 4 are still to come, so the NACK after
  // it is due to the restart and not to the end of the message.
  EXPECT_TRUE(Read(ssif::ReadMiddle));
  EXPECT_EQ(Read(ssif::ReadMiddle), std::nullopt);  // the BMC restarted and forgot the response
  // A read start can otherwise be repeated, so its refusal shows that the response is gone.
  EXPECT_EQ(Read(ssif::ReadStart), std::nullopt);
}

}  // namespace
}  // namespace host
