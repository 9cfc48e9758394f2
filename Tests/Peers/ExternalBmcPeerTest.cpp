// ExternalBmc in front of OpenIPMI's BMC simulator, cross-checked with ipmitool over
// the simulator's LAN channel: both clients must see the same BMC.
#include <gtest/gtest.h>

#include "Peers/IpmiSimPeer.h"
#include "Simulator/ExternalBmc.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using namespace std::chrono_literals;

IpmiMessage Request(uint8_t NetFn, uint8_t Command, std::vector<uint8_t> Data = {}) {
  IpmiMessage Message;
  Message.NetFn = NetFn;
  Message.Command = Command;
  Message.Data = std::move(Data);
  return Message;
}

// The Send Message data for a request to Address on IPMB channel 0 from system
// software (requester 20h, sequence 1, LUN 2), both checksums included.
std::vector<uint8_t> BridgedRequest(uint8_t Address, uint8_t NetFn, uint8_t Command) {
  std::vector<uint8_t> Data = {0x00, Address, static_cast<uint8_t>(NetFn << 2), 0, 0x20, 0x06, Command, 0};
  Data[3] = ipmi::IpmbChecksum(&Data[1], 2);
  Data[7] = ipmi::IpmbChecksum(&Data[4], 3);
  return Data;
}

class ExternalBmcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;
    Bmc = ExternalBmc::Connect("127.0.0.1", Peer.VmPort, Error);
    ASSERT_NE(Bmc, nullptr) << Error;
  }

  IpmiSimPeer Peer;
  std::unique_ptr<ExternalBmc> Bmc;
};

TEST_F(ExternalBmcPeerTest, GetDeviceIdAgreesWithIpmitoolByteForByte) {
  EXPECT_TRUE(Bmc->Started());
  IpmiMessage Response = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdGetDeviceId));
  EXPECT_EQ(Response.NetFn, ipmi::NetFnApp | 1);
  EXPECT_EQ(Response.Command, ipmi::CmdGetDeviceId);

  std::vector<uint8_t> Expected = {ipmi::CcSuccess};
  std::vector<uint8_t> Lan = Peer.IpmitoolRaw({"0x06", "0x01"});
  Expected.insert(Expected.end(), Lan.begin(), Lan.end());
  EXPECT_EQ(Response.Data, Expected);
  // The controller is the one the kept command file adds: device ID 20h, revision 3
  // with device SDRs, manufacturer 001234h.
  ASSERT_EQ(Response.Data.size(), 16u);
  EXPECT_EQ(Response.Data[1], 0x20);
  EXPECT_EQ(Response.Data[2], 0x83);
  EXPECT_EQ(std::vector<uint8_t>(Response.Data.begin() + 7, Response.Data.begin() + 10),
            (std::vector<uint8_t>{0x34, 0x12, 0x00}));
}

// The time's bytes (AAh A0h A1h 5Dh, little-endian) are the three that travel
// escaped, so the request only arrives intact if the escaping is right.
TEST_F(ExternalBmcPeerTest, SelTimeSetThroughTheVmConnectionIsWhatIpmitoolReads) {
  constexpr uint32_t Seconds = 0x5DA1A0AA;  // 2019-10-12 09:45:14 UTC
  IpmiMessage Set = Bmc->Handle(Request(ipmi::NetFnStorage, ipmi::CmdSetSelTime, {0xAA, 0xA0, 0xA1, 0x5D}));
  ASSERT_EQ(Set.Data, std::vector<uint8_t>{ipmi::CcSuccess}) << Bmc->LastError();

  std::string Output;
  std::optional<int64_t> Seen = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Seen.has_value()) << Output;
  EXPECT_GE(*Seen, Seconds);
  EXPECT_LE(*Seen, Seconds + 2) << Output;  // the BMC's clock runs on meanwhile

  IpmiMessage Get = Bmc->Handle(Request(ipmi::NetFnStorage, ipmi::CmdGetSelTime));
  ASSERT_EQ(Get.Data.size(), 5u);
  uint32_t Back = Get.Data[1] | Get.Data[2] << 8 | Get.Data[3] << 16 | static_cast<uint32_t>(Get.Data[4]) << 24;
  EXPECT_GE(Back, Seconds);
  EXPECT_LE(Back, Seconds + 2);
}

TEST_F(ExternalBmcPeerTest, BridgedRequestReachesTheSatelliteAndRaisesAttentionUntilCollected) {
  EXPECT_FALSE(Bmc->SmsAttention());
  IpmiMessage Sent = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdSendMessage,
                                         BridgedRequest(IpmiSimPeer::SatelliteAddress, ipmi::NetFnApp,
                                                        ipmi::CmdGetDeviceId)));
  ASSERT_EQ(Sent.Data, std::vector<uint8_t>{ipmi::CcSuccess}) << Bmc->LastError();
  EXPECT_TRUE(Bmc->SmsAttention());

  IpmiMessage Got = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdGetMessage));
  // [cc][channel][NetFn/LUN][checksum][responder][sequence/LUN][command][bridged cc][data...][checksum]
  ASSERT_GE(Got.Data.size(), 9u);
  EXPECT_EQ(Got.Data[0], ipmi::CcSuccess);
  EXPECT_EQ(Got.Data[1], 0x00);                                   // channel 0
  EXPECT_EQ(Got.Data[2] >> 2, ipmi::NetFnApp | 1);                // a response
  EXPECT_EQ(Got.Data[4], IpmiSimPeer::SatelliteAddress);          // from the satellite
  EXPECT_EQ(Got.Data[6], ipmi::CmdGetDeviceId);
  EXPECT_EQ(Got.Data[7], ipmi::CcSuccess);
  std::vector<uint8_t> Answer(Got.Data.begin() + 8, Got.Data.end() - 1);
  ASSERT_FALSE(Answer.empty());
  EXPECT_EQ(Answer[0], 0x31);  // the satellite's device ID, not the BMC's
  EXPECT_EQ(Answer, Peer.IpmitoolRaw({"-b", "0", "-t", "0x30", "0x06", "0x01"}));
  EXPECT_FALSE(Bmc->SmsAttention());  // the queue is empty again

  IpmiMessage Again = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdGetMessage));
  EXPECT_EQ(Again.Data, std::vector<uint8_t>{ipmi::CcDataNotAvailable});
}

TEST_F(ExternalBmcPeerTest, SendMessageToAnAddressWhereNothingAnswersIsRefused) {
  IpmiMessage Sent = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdSendMessage,
                                         BridgedRequest(0x2C, ipmi::NetFnApp, ipmi::CmdGetDeviceId)));
  EXPECT_EQ(Sent.Data, std::vector<uint8_t>{ipmi::CcNakOnWrite});
  EXPECT_FALSE(Bmc->SmsAttention());
}

TEST_F(ExternalBmcPeerTest, PeerGoneMidRunLeavesABmcThatGivesNoAnswer) {
  ASSERT_EQ(Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdGetDeviceId)).Data.size(), 16u);
  Peer.StopNow();

  auto Before = std::chrono::steady_clock::now();
  IpmiMessage Response = Bmc->Handle(Request(ipmi::NetFnApp, ipmi::CmdGetDeviceId));
  EXPECT_TRUE(Response.Data.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - Before, ExternalBmcOptions{}.ResponseTimeout + 500ms);
  EXPECT_FALSE(Bmc->Started());
  EXPECT_NE(Bmc->LastError().find("closed"), std::string::npos) << Bmc->LastError();
}

}  // namespace
}  // namespace host
