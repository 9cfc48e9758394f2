// Bridged requests through slot 9: Send Message to a controller behind the BMC, the
// attention probe, Get Message; framing, checksums and the answer's layout.
#include <gtest/gtest.h>


#include "Entry/BootSupport.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

const std::vector<uint8_t> kControllerId = {0x41, 0x03, 0x01, 0x07, 0x51, 0x01, 0x57, 0x01, 0x00, 0x22, 0x00};

// A booted KCS (or SSIF) platform with a controller at 2Ch on IPMB channel 0.
PlatformDescription BridgePlatform(InterfaceKind Kind = InterfaceKind::Kcs) {
  PlatformDescription D;
  AddCandidates(D, {Kind == InterfaceKind::Ssif ? SsifAt(0x12) : KcsAt(0xCA2)});
  D.Bmcs[0].Controllers = {IpmbController{0x2C, kControllerId}};
  return D;
}

struct Bridged {
  explicit Bridged(const PlatformDescription &D) : P(D) {
    EXPECT_EQ(P.Boot(), EFI_SUCCESS);
    This = P.Protocol();
    P.Bmcs[0]->Requests.clear();
  }
  EFI_STATUS Send(uint8_t Channel, uint8_t Address, uint16_t NetFnLunCmd, std::vector<uint8_t> Data = {}) {
    Size = 0xEE;
    std::fill(std::begin(Answer), std::end(Answer), 0xEE);
    return This->SendBridgedIpmiCmd(This, Channel, Address, NetFnLunCmd, Data.empty() ? nullptr : Data.data(),
                                    (uint8_t)Data.size(), Answer, &Size);
  }
  // Commands of the requests the BMC saw (all NetFn 06h).
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> Out;
    for (const IpmiMessage &M : P.Bmcs[0]->Requests) {
      Out.push_back(M.Command);
    }
    return Out;
  }
  const IpmiMessage &Request(size_t Index) const { return P.Bmcs[0]->Requests.at(Index); }
  BuiltPlatform P;
  IPMI_INTERFACE_PROTOCOL *This = nullptr;
  UINT8 Answer[256] = {};
  UINT8 Size = 0;
};

// The IPMB response's closing checksum: over the responder's address (2Ch), the
// sequence 1 with the responder's LUN 0 (04h), the command (01h) and the body.
uint8_t ClosingChecksum(const std::vector<uint8_t> &Body) {
  uint8_t Sum = 0x2C + 0x04 + 0x01;
  for (uint8_t Byte : Body) {
    Sum = (uint8_t)(Sum + Byte);
  }
  return (uint8_t)(0x100 - Sum);
}

constexpr uint8_t kClearMessageFlags = 0x30, kGetMessage = 0x33, kSendMessage = 0x34;

TEST(BridgedRequest, GetDeviceIdReachesTheControllerBehindTheBmc) {
  Bridged B(BridgePlatform());

  ASSERT_EQ(B.Send(0, 0x2C, 0x0118), EFI_SUCCESS);

  ASSERT_EQ(B.Commands(), (std::vector<uint8_t>{kSendMessage, kGetMessage}));
  EXPECT_EQ(B.Request(0).NetFn, 0x06);
  EXPECT_EQ(B.Request(0).Data, (std::vector<uint8_t>{0x00, 0x2C, 0x18, 0xBC, 0x20, 0x06, 0x01, 0xD9}));
  // The controller's completion code, its Get Device ID data, the closing checksum.
  std::vector<uint8_t> Expected = {0x00};
  Expected.insert(Expected.end(), kControllerId.begin(), kControllerId.end());
  ASSERT_EQ(B.Size, Expected.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(B.Answer, B.Answer + B.Size - 1), Expected);
  EXPECT_EQ(B.Answer[B.Size - 1], ClosingChecksum(Expected));
}

TEST(BridgedRequest, AWaitingMessageIsClearedFirst) {
  Bridged B(BridgePlatform());
  B.P.Bmcs[0]->ReceiveQueue.push_back({0x00, 0x81, 0x00, 0x7F});  // stale message, attention up

  ASSERT_EQ(B.Send(0, 0x2C, 0x0118), EFI_SUCCESS);
  ASSERT_EQ(B.Commands(), (std::vector<uint8_t>{kClearMessageFlags, kSendMessage, kGetMessage}));
  EXPECT_EQ(B.Request(0).Data, (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(B.Answer[0], 0x00);
  EXPECT_EQ(B.Answer[1], kControllerId[0]);  // the fresh answer, not the stale message
}

TEST(BridgedRequest, OverSsifTheQueueIsClearedBeforeEverySend) {
  Bridged B(BridgePlatform(InterfaceKind::Ssif));
  ASSERT_EQ(B.Send(0, 0x2C, 0x0118), EFI_SUCCESS);
  ASSERT_EQ(B.Send(0, 0x2C, 0x0118), EFI_SUCCESS);
  EXPECT_EQ(B.Commands(), (std::vector<uint8_t>{kClearMessageFlags, kSendMessage, kGetMessage, kClearMessageFlags,
                                                kSendMessage, kGetMessage}));
  EXPECT_EQ(B.Answer[1], kControllerId[0]);
}

struct ArgumentCase {
  const char *Shows;
  bool NullThis, NullAnswer, NullSize, NullData;
  uint8_t DataSize;
};
void PrintTo(const ArgumentCase &C, std::ostream *Os) { *Os << C.Shows; }

class BridgedArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(BridgedArguments, RefusedBeforeAnyTraffic) {
  const ArgumentCase &C = GetParam();
  Bridged B(BridgePlatform());
  std::vector<uint8_t> Data(256, 0x11);
  UINT8 Answer[256];
  UINT8 Size = 0;

  EXPECT_EQ(B.This->SendBridgedIpmiCmd(C.NullThis ? nullptr : B.This, 0, 0x2C, 0x0118,
                                       C.NullData ? nullptr : Data.data(), C.DataSize, C.NullAnswer ? nullptr : Answer,
                                       C.NullSize ? nullptr : &Size),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(B.P.Bmcs[0]->Requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgedArguments,
    ::testing::Values(ArgumentCase{"no protocol", true, false, false, false, 0},
                      ArgumentCase{"no answer buffer", false, true, false, false, 0},
                      ArgumentCase{"no answer size", false, false, true, false, 0},
                      ArgumentCase{"data size without data", false, false, false, true, 1},
                      ArgumentCase{"128 data bytes", false, false, false, false, 128},
                      ArgumentCase{"255 data bytes", false, false, false, false, 255}),
    host::RowName);

TEST(BridgedRequest, The127ByteRequestIsSentWhole) {
  Bridged B(BridgePlatform());
  std::vector<uint8_t> Data(127);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = (uint8_t)(Index * 7);
  }

  // The controller refuses data with Get Device ID (C7h); its code is the answer's byte 0.
  ASSERT_EQ(B.Send(0, 0x2C, 0x0118, Data), EFI_SUCCESS);
  const std::vector<uint8_t> &Sent = B.Request(0).Data;
  ASSERT_EQ(Sent.size(), 135u);
  EXPECT_EQ(std::vector<uint8_t>(Sent.begin() + 7, Sent.begin() + 134), Data);
  uint8_t Sum = 0;
  for (size_t Index = 4; Index < 135; Index++) {
    Sum = (uint8_t)(Sum + Sent[Index]);
  }
  EXPECT_EQ(Sum, 0);  // the closing checksum zeroes bytes 4 to the end
  EXPECT_EQ(B.Answer[0], 0xC7);
}

TEST(BridgedRequest, OnlyTheChannelsLowNibbleIsSent) {
  Bridged B(BridgePlatform());
  // Channel 7 has no controller on this BMC: Send Message fails and the answer stays.
  EXPECT_EQ(B.Send(0x17, 0x2C, 0x0118), EFI_LOAD_ERROR);
  EXPECT_EQ(B.Request(0).Data[0], 0x07);
  EXPECT_EQ(B.Answer[0], 0xEE);
  EXPECT_EQ(B.Size, 0xEE);
  EXPECT_EQ(B.Commands(), (std::vector<uint8_t>{kSendMessage}));
}

struct AnswerCase {
  const char *Shows;
  std::function<void(PlatformDescription &)> Setup;
  EFI_STATUS Status;
  std::vector<uint8_t> Answer;
};
void PrintTo(const AnswerCase &C, std::ostream *Os) { *Os << C.Shows; }

class BridgedAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BridgedAnswer, WhatTheCallerReceives) {
  const AnswerCase &C = GetParam();
  PlatformDescription D = BridgePlatform();
  C.Setup(D);
  Bridged B(D);
  B.P.Bmcs[0]->Faults = D.Bmcs[0].Faults;  // the faults hit the bridged traffic only

  EXPECT_EQ(B.Send(0, 0x2C, 0x0118), C.Status);
  EXPECT_EQ(std::vector<uint8_t>(B.Answer, B.Answer + (B.Size == 0xEE ? 0 : B.Size)), C.Answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgedAnswer,
    ::testing::Values(
        AnswerCase{"no controller at the address: Send Message fails",
                   [](PlatformDescription &D) { D.Bmcs[0].Controllers.clear(); }, EFI_LOAD_ERROR, {}},
        AnswerCase{"Get Message fails with a completion code",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.CompletionCodeFor[0x0633] = 0x80; }, EFI_LOAD_ERROR,
                   {0x80}},
        AnswerCase{"a controller answer without data: code and checksum",
                   [](PlatformDescription &D) { D.Bmcs[0].Controllers[0].DeviceId.clear(); }, EFI_SUCCESS,
                   {0x00, ClosingChecksum({0x00})}},
        AnswerCase{"a stored message shorter than 8 bytes",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.ResponseLength = 5; }, EFI_LOAD_ERROR, {0x00}},
        AnswerCase{"a stored message of exactly 7 bytes: a header without the bridged completion code",
                   [](PlatformDescription &D) { D.Bmcs[0].Faults.ResponseLength = 7; }, EFI_LOAD_ERROR, {0x00}}),
    host::RowName);

// Attention probes for the wait: never, or after a number of polls.
int gPollsUntilAttention = -1;
int gPolls = 0;
BOOLEAN EFIAPI ScriptedAttention(IPMI_INTERFACE_PRIVATE *) {
  gPolls++;
  return gPollsUntilAttention >= 0 && gPolls > gPollsUntilAttention;
}

TEST(BridgedRequest, NoMessageWithinOneSecondIsATimeout) {
  Bridged B(BridgePlatform());
  IPMI_INTERFACE_PRIVATE *Private = B.P.Record();
  Private->CheckSmsAttention = ScriptedAttention;
  gPollsUntilAttention = -1;
  uint64_t Before = B.P.Platform.Clock.NowNs();

  EXPECT_EQ(B.Send(0, 0x2C, 0x0118), EFI_TIMEOUT);
  EXPECT_EQ(B.Commands(), (std::vector<uint8_t>{kSendMessage}));
  uint64_t Waited = B.P.Platform.Clock.NowNs() - Before;
  EXPECT_GE(Waited, 1000000000ull);
  EXPECT_LT(Waited, 1100000000ull);
}

TEST(BridgedRequest, TheWaitEndsAtTheFirstAttention) {
  Bridged B(BridgePlatform());
  IPMI_INTERFACE_PRIVATE *Private = B.P.Record();
  Private->CheckSmsAttention = ScriptedAttention;
  gPolls = 0;
  gPollsUntilAttention = 3;
  Private->ElapsedTime = 12345;

  EXPECT_EQ(WaitForSmsAttention(Private), EFI_SUCCESS);
  EXPECT_EQ(Private->ElapsedTime, 12345u);  // the wait keeps its own count
  EXPECT_EQ(gPolls, 4);
}

// A record whose bring-up bound no transport has no attention probe and no slot 0:
// the bridged request answers EFI_UNSUPPORTED instead of calling through NULL.
class BridgedWithoutTransport : public PlatformTest {};

TEST_F(BridgedWithoutTransport, AnswersUnsupportedWithoutTouchingTheBus) {
  IPMI_INTERFACE_PRIVATE *Private = NewRecord();
  ASSERT_NE(Private, nullptr);
  IpmiInstallGetterSlots(Private);
  const uint64_t AccessesBefore = Platform().Ports.AccessCount();
  UINT8 Answer[256];
  UINT8 Size = 0;

  EXPECT_EQ(Private->Protocol.SendBridgedIpmiCmd(&Private->Protocol, 0, 0x2C, 0x0118, nullptr, 0, Answer, &Size),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Platform().Ports.AccessCount(), AccessesBefore);
}

}  // namespace
}  // namespace host
