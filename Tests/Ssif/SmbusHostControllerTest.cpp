// The SMBus host controller: bytes to and from targets, PEC, the block limit, the
// PI status values and fault injection.
#include <gtest/gtest.h>

#include <deque>

#include "Platform/ProtocolDatabase.h"
#include "Platform/SmbusHostController.h"
#include "Support/RowName.h"

namespace host {
namespace {

// A target that records what it is sent and answers from a script.
class ScriptedTarget : public SmbusTarget {
 public:
  // The request is recorded before an answer is chosen, so Seen also counts transactions answered
  // from Default. Scripted answers are used front first, one for each call, writes included; once
  // the queue is empty, Default is returned.
  SmbusResponse Transact(const SmbusRequest &Request) override {
    Seen.push_back(Request);
    if (Answers.empty()) {
      return Default;
    }
    SmbusResponse Next = Answers.front();
    Answers.pop_front();
    return Next;
  }
  std::vector<SmbusRequest> Seen;
  std::deque<SmbusResponse> Answers;
  SmbusResponse Default;
};

EFI_SMBUS_DEVICE_ADDRESS At(uint8_t Address) {
  EFI_SMBUS_DEVICE_ADDRESS Device{};
  Device.SmbusDeviceAddress = Address;
  return Device;
}

// No command is set, so the rule strikes whatever command comes: one CrcError rule below fails
// both a write to 02h and a read of 03h. With the default Count it does not run out within a test.
SmbusFaultRule Rule(SmbusFault Fault, uint64_t Count = UINT64_MAX) {
  SmbusFaultRule Made;
  Made.Fault = Fault;
  Made.Count = Count;
  return Made;
}

// ByteCount is not set, and the block then announces as many bytes as Data holds; WithCount
// overrides that to make the two disagree.
SmbusResponse Block(std::vector<uint8_t> Data) {
  SmbusResponse Response;
  Response.Data = std::move(Data);
  return Response;
}

class SmbusHostControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Controller.Attach(0x12, &Target)); }

  // Length goes in as the room in Buffer and comes back as the number of bytes received, so it
  // must be set anew before each read.
  EFI_STATUS ReadBlock(uint8_t Command, bool Pec, UINTN *Length, uint8_t *Buffer) {
    return Controller.Execute(At(0x12), Command, EfiSmbusReadBlock, Pec, Length, Buffer);
  }

  // Declared before Controller because members are initialised in declaration order and the
  // controller is constructed with this clock.
  VirtualClock Clock;
  SmbusHostController Controller{Clock};
  ScriptedTarget Target;
};

TEST(SmbusPecTest, IsTheSmbusCrc8) {
  // The CRC-8 (x^8 + x^2 + x + 1, no reflection, initial 0) check value.
  const uint8_t Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The array is built from single characters, so sizeof gives 9, with no terminating zero that
  // would change the CRC.
  EXPECT_EQ(SmbusPec(Check, sizeof(Check)), 0xF4);
  // Continuing from an earlier CRC equals one pass over both parts.
  EXPECT_EQ(SmbusPec(Check + 4, 5, SmbusPec(Check, 4)), 0xF4);
}

TEST_F(SmbusHostControllerTest, BlockWriteReachesTheTargetOnTheClock) {
  uint8_t Data[] = {0x18, 0x01, 0xAA};
  UINTN Length = sizeof(Data);
  Clock.SmbusTransactionCostNs = 250000;

  EXPECT_EQ(Controller.Execute(At(0x12), 0x02, EfiSmbusWriteBlock, TRUE, &Length, Data), EFI_SUCCESS);

  EXPECT_EQ(Length, 3u);
  ASSERT_EQ(Target.Seen.size(), 1u);
  EXPECT_EQ(Target.Seen[0].Operation, EfiSmbusWriteBlock);
  EXPECT_EQ(Target.Seen[0].Command, 0x02);
  EXPECT_EQ(Target.Seen[0].Data, (std::vector<uint8_t>{0x18, 0x01, 0xAA}));
  EXPECT_TRUE(Target.Seen[0].Pec);
  EXPECT_EQ(Clock.NowNs(), 250000u);
  ASSERT_EQ(Controller.Log().size(), 1u);
  EXPECT_EQ(Controller.Log()[0].Written, (std::vector<uint8_t>{0x18, 0x01, 0xAA}));
}

TEST_F(SmbusHostControllerTest, WithoutItsLogATransactionIsCarriedOutAlikeAndNotLogged) {
  Controller.KeepLog = false;
  // The write takes an entry from the queue too; without this one it would use up the block below
  // and the read would get the empty Default.
  Target.Answers.push_back(SmbusResponse{});  // the write's acknowledge
  Target.Answers.push_back(Block({0x1C, 0x01, 0x00, 0x20}));
  uint8_t Data[] = {0x18, 0x01};
  UINTN Length = sizeof(Data);
  uint8_t Buffer[32];
  UINTN ReadLength = sizeof(Buffer);

  EXPECT_EQ(Controller.Execute(At(0x12), 0x02, EfiSmbusWriteBlock, TRUE, &Length, Data), EFI_SUCCESS);
  EXPECT_EQ(ReadBlock(0x03, true, &ReadLength, Buffer), EFI_SUCCESS);

  ASSERT_EQ(Target.Seen.size(), 2u);
  EXPECT_EQ(Target.Seen[0].Data, (std::vector<uint8_t>{0x18, 0x01}));
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + ReadLength), (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0x20}));
  EXPECT_TRUE(Controller.Log().empty());
}

TEST_F(SmbusHostControllerTest, BlockReadReturnsTheBlockWithoutCountOrPec) {
  Target.Answers.push_back(Block({0x1C, 0x01, 0x00, 0x20}));
  uint8_t Buffer[32];
  // The filler EEh marks bytes that were not written. Comparing 5 bytes below, where the block has
  // 4, shows that neither the count is stored in front of the data nor the PEC behind it.
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  UINTN Length = sizeof(Buffer);

  EXPECT_EQ(ReadBlock(0x03, true, &Length, Buffer), EFI_SUCCESS);

  EXPECT_EQ(Length, 4u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 5), (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0x20, 0xEE}));
}

TEST_F(SmbusHostControllerTest, ByteAndWordOperationsCarryTheirBytes) {
  uint8_t Word[] = {0x34, 0x12};
  UINTN Length = 2;
  EXPECT_EQ(Controller.Execute(At(0x12), 0x40, EfiSmbusWriteWord, TRUE, &Length, Word), EFI_SUCCESS);
  EXPECT_EQ(Target.Seen.back().Data, (std::vector<uint8_t>{0x34, 0x12}));

  Target.Answers.push_back(Block({0x5A}));
  uint8_t Byte = 0;
  Length = 1;
  EXPECT_EQ(Controller.Execute(At(0x12), 0x41, EfiSmbusReadByte, TRUE, &Length, &Byte), EFI_SUCCESS);
  EXPECT_EQ(Byte, 0x5A);
  EXPECT_EQ(Target.Seen.back().Command, 0x41);
}

// Argument checks answer before any bus traffic.
struct ParameterCase {
  const char *Shows;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN Pec;
  UINTN Length;
  bool NullLength;
  // EFI_INVALID_PARAMETER where the arguments do not fit the operation, EFI_UNSUPPORTED where the
  // controller does not carry out the operation itself or its pairing with PEC.
  EFI_STATUS Expected;
};

class SmbusParameterTest : public SmbusHostControllerTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(SmbusParameterTest, IsRefusedWithoutTraffic) {
  const ParameterCase &Case = GetParam();
  // 40 bytes cover the longest length a case claims, 33, so even a write that slipped past the
  // check would stay inside the array.
  uint8_t Buffer[40] = {};
  UINTN Length = Case.Length;

  EXPECT_EQ(Controller.Execute(At(0x12), 0x02, Case.Operation, Case.Pec, Case.NullLength ? nullptr : &Length, Buffer),
            Case.Expected);
  // Three separate traces have to stay empty: the log, the target's record and the clock, which
  // starts at 0 in a fresh fixture.
  EXPECT_TRUE(Controller.Log().empty());
  EXPECT_TRUE(Target.Seen.empty());
  EXPECT_EQ(Clock.NowNs(), 0u);
}

// 33 is the first length over the 32-byte block limit, and a word must be exactly 2 bytes. The
// quick command passes a null length yet expects EFI_UNSUPPORTED, so the null is not what refuses
// it; for the block write the null alone is the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmbusParameterTest,
    ::testing::Values(
        ParameterCase{"WriteBlockOver32Bytes", EfiSmbusWriteBlock, TRUE, 33, false, EFI_INVALID_PARAMETER},
        ParameterCase{"WriteBlockOfNothing", EfiSmbusWriteBlock, TRUE, 0, false, EFI_INVALID_PARAMETER},
        ParameterCase{"ReadBlockWithoutRoom", EfiSmbusReadBlock, TRUE, 0, false, EFI_INVALID_PARAMETER},
        ParameterCase{"BlockWithoutLength", EfiSmbusWriteBlock, TRUE, 4, true, EFI_INVALID_PARAMETER},
        ParameterCase{"WordOfThreeBytes", EfiSmbusWriteWord, TRUE, 3, false, EFI_INVALID_PARAMETER},
        ParameterCase{"UndefinedOperation", static_cast<EFI_SMBUS_OPERATION>(12), TRUE, 4, false,
                      EFI_INVALID_PARAMETER},
        ParameterCase{"ProcessCall", EfiSmbusProcessCall, TRUE, 2, false, EFI_UNSUPPORTED},
        ParameterCase{"BlockProcessCall", EfiSmbusBWBRProcessCall, TRUE, 2, false, EFI_UNSUPPORTED},
        ParameterCase{"QuickCommandWithPec", EfiSmbusQuickWrite, TRUE, 0, true, EFI_UNSUPPORTED}),
    host::RowName);

// What the bus and the target make of a block read.
struct ReadCase {
  const char *Shows;
  // False detaches the target that SetUp attached, so the address is empty when the read is made.
  bool Attached;
  SmbusResponse Answer;
  bool Pec;
  // The length given to the read. It must not exceed 32, because the test also looks at
  // Buffer[Room] in a 33-byte array.
  UINTN Room;
  EFI_STATUS Expected;
  std::vector<uint8_t> Received;  // on success
};

class SmbusReadTest : public SmbusHostControllerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SmbusReadTest, EndsWithThePiStatus) {
  const ReadCase &Case = GetParam();
  if (!Case.Attached) {
    Controller.Detach(0x12);
  }
  Target.Answers.push_back(Case.Answer);
  uint8_t Buffer[33];
  std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
  UINTN Length = Case.Room;

  EXPECT_EQ(ReadBlock(0x03, Case.Pec, &Length, Buffer), Case.Expected);

  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + Length), Case.Received);
  }
  // Never written past the room given.
  EXPECT_EQ(Buffer[Case.Room], 0xEE);
  // A read that fails on the bus is still one logged transaction with its status, unlike a refused
  // argument, which leaves no entry.
  ASSERT_EQ(Controller.Log().size(), 1u);
  EXPECT_EQ(Controller.Log()[0].Status, Case.Expected);
}

SmbusResponse Nacked() {
  SmbusResponse Response;
  Response.Acknowledge = false;
  return Response;
}

SmbusResponse WithCount(std::vector<uint8_t> Data, uint8_t Count) {
  SmbusResponse Response = Block(std::move(Data));
  Response.ByteCount = Count;
  return Response;
}

// The data stays intact and only the PEC is wrong, so the outcome depends on the caller:
// EFI_CRC_ERROR with PEC on, the bytes 1, 2, 3 with it off.
SmbusResponse WithBadPec(std::vector<uint8_t> Data) {
  SmbusResponse Response = Block(std::move(Data));
  Response.CorruptPec = true;
  return Response;
}

// A count of 33 breaks both the block limit and the room of 32, and EFI_DEVICE_ERROR shows that
// the limit decides. 20 bytes are a legal block but exceed a room of 16. Announcing 3 of 5 bytes
// yields 1, 2, 3; announcing 4 with only 2 held adds two FFh, the level of an undriven bus.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmbusReadTest,
    ::testing::Values(
        ReadCase{"NoDeviceAtTheAddress", false, Block({1}), true, 32, EFI_DEVICE_ERROR, {}},
        ReadCase{"TargetNacks", true, Nacked(), true, 32, EFI_DEVICE_ERROR, {}},
        ReadCase{"BadPecIsACrcError", true, WithBadPec({1, 2, 3}), true, 32, EFI_CRC_ERROR, {}},
        ReadCase{"BadPecUncheckedWithoutPec", true, WithBadPec({1, 2, 3}), false, 32, EFI_SUCCESS, {1, 2, 3}},
        ReadCase{"CountBeyondTheBlockLimit", true, WithCount(std::vector<uint8_t>(33, 7), 33), true, 32,
                 EFI_DEVICE_ERROR, {}},
        ReadCase{"CountBeyondTheRoomGiven", true, Block(std::vector<uint8_t>(20, 7)), true, 16, EFI_BUFFER_TOO_SMALL,
                 {}},
        ReadCase{"CountBelowTheDataCutsIt", true, WithCount({1, 2, 3, 4, 5}, 3), true, 32, EFI_SUCCESS, {1, 2, 3}},
        ReadCase{"CountAboveTheDataReadsTheIdleBus", true, WithCount({1, 2}, 4), true, 32, EFI_SUCCESS,
                 {1, 2, 0xFF, 0xFF}},
        ReadCase{"EmptyBlock", true, Block({}), true, 32, EFI_SUCCESS, {}}),
    host::RowName);

TEST_F(SmbusHostControllerTest, FaultRuleFailsByCountThenLetsThrough) {
  Controller.Faults.push_back(Rule(SmbusFault::Nack, 2));
  uint8_t Data[] = {0x18, 0x01};
  std::vector<EFI_STATUS> Results;
  for (int Index = 0; Index < 3; Index++) {
    UINTN Length = 2;
    Results.push_back(Controller.Execute(At(0x12), 0x02, EfiSmbusWriteBlock, TRUE, &Length, Data));
  }
  EXPECT_EQ(Results, (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_SUCCESS}));
  EXPECT_EQ(Target.Seen.size(), 1u);  // a NACKed address never reaches the target
}

TEST_F(SmbusHostControllerTest, FaultRuleFollowsAPatternOnOneCommand) {
  // Of the reads with command 09h: skip one, then fail every second one.
  SmbusFaultRule Pattern = Rule(SmbusFault::BusError);
  Pattern.Command = 0x09;
  Pattern.Skip = 1;
  Pattern.Period = 2;
  Controller.Faults.push_back(Pattern);
  Target.Default = Block({0xFF, 0x00});
  std::vector<EFI_STATUS> Results;
  for (int Index = 0; Index < 5; Index++) {
    uint8_t Buffer[32];
    UINTN Length = 32;
    Results.push_back(ReadBlock(0x09, true, &Length, Buffer));
  }
  uint8_t Buffer[32];
  UINTN Length = 32;
  EXPECT_EQ(ReadBlock(0x03, true, &Length, Buffer), EFI_SUCCESS);  // another command is untouched
  // Read 0 is skipped. The period then starts at read 1, which fails; 2 passes, 3 fails and 4
  // passes.
  EXPECT_EQ(Results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_DEVICE_ERROR,
                                              EFI_SUCCESS}));
  EXPECT_EQ(Controller.CountOf(0x09, EFI_DEVICE_ERROR), 2u);
}

TEST_F(SmbusHostControllerTest, TimeoutHoldsTheBusForTheControllerTimeout) {
  Controller.Faults.push_back(Rule(SmbusFault::Timeout, 1));
  Controller.TimeoutCostNs = 35000000;
  uint8_t Buffer[32];
  UINTN Length = 32;

  EXPECT_EQ(ReadBlock(0x03, true, &Length, Buffer), EFI_TIMEOUT);
  // Exactly the timeout: no ordinary transaction cost is added on top.
  EXPECT_EQ(Clock.NowNs(), 35000000u);
  EXPECT_TRUE(Target.Seen.empty());
}

TEST_F(SmbusHostControllerTest, CrcFaultRefusesAWriteButConsumesARead) {
  Controller.Faults.push_back(Rule(SmbusFault::CrcError));
  uint8_t Data[] = {0x18, 0x01};
  UINTN Length = 2;
  EXPECT_EQ(Controller.Execute(At(0x12), 0x02, EfiSmbusWriteBlock, TRUE, &Length, Data), EFI_CRC_ERROR);
  EXPECT_TRUE(Target.Seen.empty());

  Target.Answers.push_back(Block({1, 2, 3}));
  uint8_t Buffer[32];
  // It was 2 for the write; with that value the 3-byte block would not fit the room given.
  Length = 32;
  EXPECT_EQ(ReadBlock(0x03, true, &Length, Buffer), EFI_CRC_ERROR);
  EXPECT_EQ(Target.Seen.size(), 1u);  // the target sent its block; it arrived damaged
}

TEST_F(SmbusHostControllerTest, InstalledProtocolIsFoundAndCarriesTransactions) {
  ProtocolDatabase Database;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Controller.InstallInto(Database, &Handle), EFI_SUCCESS);

  void *Interface = nullptr;
  ASSERT_EQ(Database.Locate(gEfiSmbusHcProtocolGuid, &Interface), EFI_SUCCESS);
  auto *Protocol = static_cast<EFI_SMBUS_HC_PROTOCOL *>(Interface);
  // The same pointer, so calls made through the located interface below end at this controller and
  // its Target.
  ASSERT_EQ(Protocol, Controller.Protocol());

  uint8_t Data[] = {0x18, 0x01};
  UINTN Length = 2;
  EXPECT_EQ(Protocol->Execute(Protocol, At(0x12), 0x02, EfiSmbusWriteBlock, TRUE, &Length, Data), EFI_SUCCESS);
  EXPECT_EQ(Target.Seen.size(), 1u);
  EXPECT_EQ(Protocol->ArpDevice(Protocol, TRUE, nullptr, nullptr), EFI_UNSUPPORTED);
}

TEST_F(SmbusHostControllerTest, AttachRefusesATakenOrWideAddress) {
  ScriptedTarget Other;
  // 0x12 is held by Target since SetUp, and 0x80 needs an eighth bit while bus addresses end at
  // 0x7F. Other is then accepted at 0x13, so it was the address and not the target that was
  // refused.
  EXPECT_FALSE(Controller.Attach(0x12, &Other));
  EXPECT_FALSE(Controller.Attach(0x80, &Other));
  EXPECT_TRUE(Controller.Attach(0x13, &Other));
}

}  // namespace
}  // namespace host
