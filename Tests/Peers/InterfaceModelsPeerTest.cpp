// The driver's transports, through our interface models, in front of OpenIPMI's BMC
// simulator instead of our own BMC core; ipmitool over the simulator's LAN channel
// says what the answers must be. A disagreement here is a fault of our model or our
// transport, not of the peer.
#include <gtest/gtest.h>

#include "IpmiInterfaceCommon.h"
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Peers/IpmiSimPeer.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/BtModel.h"
#include "Simulator/ExternalBmc.h"
#include "Simulator/KcsModel.h"
#include "Simulator/RtcModel.h"
#include "Simulator/SmicModel.h"
#include "Simulator/SsifModel.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using Bytes = std::vector<uint8_t>;

enum class Interface { Kcs, Bt, Smic, Ssif };

struct InterfaceCase {
  const char *Name;
  Interface Kind;
  VOID (*Bind)(IPMI_INTERFACE_PRIVATE *);
};

// Test names and failure messages show the row's name.
void PrintTo(const InterfaceCase &Case, std::ostream *Out) { *Out << Case.Name; }

const InterfaceCase kInterfaces[] = {
    {"Kcs", Interface::Kcs, BindKcsTransport},
    {"Bt", Interface::Bt, BindBtTransport},
    {"Smic", Interface::Smic, BindSmicTransport},
    {"Ssif", Interface::Ssif, BindSsifTransport},
};

class PeerBehindModelTest : public PlatformTest {
 protected:
  // The interface whose model stands in front of the peer.
  virtual const InterfaceCase &Case() const { return kInterfaces[0]; }

  // The peer, and the interface's model in front of it from the platform builder.
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;
    ExternalBmcDescription External;
    External.Port = Peer.VmPort;
    UseExternalBmc(Description, External);
    Description.Interfaces = {ModelOf(Case().Kind)};
    Description.SmbusController = ProtocolArrival::Absent;  // the record holds the controller itself
    PlatformTest::SetUp();
    ASSERT_EQ(Built().ConnectError(), "");
    Bmc = Built().ExternalBmcs[0].get();
    if (Case().Kind == Interface::Ssif) {
      Smbus = &Built().Smbus;
    }
    Record = NewRecord();
    ASSERT_NE(Record, nullptr);
    IpmiInstallGetterSlots(Record);
  }

  // Binds the driver's transport for the interface's model.
  void Bring(const InterfaceCase &Case) {
    switch (Case.Kind) {
      case Interface::Kcs:
        Record->BaseAddress = 0xCA2;
        Record->AddressOffset = 1;
        break;
      case Interface::Bt:
        Record->BaseAddress = 0xE4;
        break;
      case Interface::Smic:
        Record->BaseAddress = 0xCA9;
        break;
      case Interface::Ssif:
        Record->SmbusProtocol = Smbus->Protocol();
        break;
    }
    Case.Bind(Record);
  }

  IpmiSimPeer Peer;
  ExternalBmc *Bmc = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
  SmbusHostController *Smbus = nullptr;

 private:
  static InterfaceModelDescription ModelOf(Interface Kind) {
    switch (Kind) {
      case Interface::Kcs:
        return KcsAt(0xCA2);
      case Interface::Bt:
        return BtAt(0xE4);
      case Interface::Smic:
        return SmicAt(0xCA9);
      case Interface::Ssif:
        break;
    }
    return SsifAt();
  }
};

class EachInterfaceTest : public PeerBehindModelTest, public ::testing::WithParamInterface<InterfaceCase> {
 protected:
  const InterfaceCase &Case() const override { return GetParam(); }
};

TEST_P(EachInterfaceTest, GetDeviceIdThroughTheDriverIsWhatIpmitoolGets) {
  Bring(GetParam());
  UINT8 Response[64];
  UINT8 Size = sizeof(Response);
  EFI_STATUS Status = Record->Protocol.ExecuteIpmiCmd(&Record->Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr,
                                                      0, Response, &Size, nullptr);
  ASSERT_EQ(Status, EFI_SUCCESS) << Bmc->LastError();

  Bytes Expected = {0x00};
  Bytes Lan = Peer.IpmitoolRaw({"0x06", "0x01"});
  Expected.insert(Expected.end(), Lan.begin(), Lan.end());
  EXPECT_EQ(Bytes(Response, Response + Size), Expected);
  EXPECT_EQ(Size, 16);  // the full answer: completion code and 15 bytes
}

TEST_P(EachInterfaceTest, BridgedRequestThroughTheDriverReachesTheSatellite) {
  Bring(GetParam());
  UINT8 Response[256];
  UINT8 Size = 0;
  EFI_STATUS Status = Record->Protocol.SendBridgedIpmiCmd(&Record->Protocol, 0, IpmiSimPeer::SatelliteAddress,
                                                          IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Response,
                                                          &Size);
  ASSERT_EQ(Status, EFI_SUCCESS) << Bmc->LastError();
  // The bridged completion code, the satellite's Get Device ID data, the closing checksum.
  ASSERT_GE(Size, 2);
  EXPECT_EQ(Response[0], 0x00);
  EXPECT_EQ(Bytes(Response + 1, Response + Size - 1), Peer.IpmitoolRaw({"-b", "0", "-t", "0x30", "0x06", "0x01"}));
  EXPECT_EQ(Response[1], 0x31);  // the satellite's device ID, not the BMC's
  EXPECT_FALSE(Bmc->SmsAttention());  // the answer was collected
}

// Messages longer than one SSIF block both ways (a 45-byte request, a 38-byte answer),
// through the FRU device of the kept command file; the bytes include the three that
// travel escaped on the VM connection.
TEST_P(EachInterfaceTest, LongRequestAndLongAnswerAgreeWithIpmitool) {
  Bring(GetParam());
  constexpr UINT8 Offset = 0x40;
  Bytes Written;
  for (UINT8 Index = 0; Index < 40; Index++) {
    Written.push_back(static_cast<uint8_t>(0x90 + Index));  // 90h to B7h: A0h, A1h and AAh among them
  }
  Bytes Request = {0x00, Offset, 0x00};  // FRU device 0, offset LSB first
  Request.insert(Request.end(), Written.begin(), Written.end());
  UINT8 Response[64];
  UINT8 Size = sizeof(Response);
  ASSERT_EQ(Record->Protocol.ExecuteIpmiCmd(&Record->Protocol, IPMI_NETFN_LUN_CMD(0x0A, 0, 0x12), Request.data(),
                                            static_cast<UINT8>(Request.size()), Response, &Size, nullptr),
            EFI_SUCCESS)
      << Bmc->LastError();
  EXPECT_EQ(Bytes(Response, Response + Size), (Bytes{0x00, 40}));  // all 40 bytes written

  // 34 bytes: the most this BMC hands out in one read.
  Bytes Lan = Peer.IpmitoolRaw({"0x0a", "0x11", "0x00", "0x40", "0x00", "34"});
  Bytes Expected = {34};
  Expected.insert(Expected.end(), Written.begin(), Written.begin() + 34);
  EXPECT_EQ(Lan, Expected);

  UINT8 Read[] = {0x00, Offset, 0x00, 34};
  Size = sizeof(Response);
  ASSERT_EQ(Record->Protocol.ExecuteIpmiCmd(&Record->Protocol, IPMI_NETFN_LUN_CMD(0x0A, 0, 0x11), Read, sizeof(Read),
                                            Response, &Size, nullptr),
            EFI_SUCCESS)
      << Bmc->LastError();
  Expected.insert(Expected.begin(), 0x00);
  EXPECT_EQ(Bytes(Response, Response + Size), Expected);
  if (Smbus) {
    // On SSIF both went in several blocks.
    EXPECT_EQ(Smbus->CountOf(ssif::MultiPartWriteStart, EFI_SUCCESS), 1u);
    EXPECT_GE(Smbus->CountOf(ssif::ReadMiddle, EFI_SUCCESS), 1u);
  }
}

// The peer going away mid-run is a BMC that stops answering: the request fails
// within the driver's own budget on the virtual clock, not after a real wait.
TEST_P(EachInterfaceTest, PeerGoneIsATimeOutWithinTheBudget) {
  Bring(GetParam());
  Peer.StopNow();
  UINT8 Response[64];
  UINT8 Size = sizeof(Response);
  uint64_t StartNs = Platform().Clock.NowNs();
  auto Before = std::chrono::steady_clock::now();
  EFI_STATUS Status = Record->Protocol.ExecuteIpmiCmd(&Record->Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr,
                                                      0, Response, &Size, nullptr);
  auto RealWait = std::chrono::steady_clock::now() - Before;
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_FALSE(Bmc->Started());
  // Every attempt is bounded by the budget: 1 + retry count attempts at most.
  EXPECT_LE(Platform().Clock.NowNs() - StartNs, (1 + Record->RetryCount) * Record->Timeout + 1000000000ULL);
  EXPECT_LT(RealWait, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Peer, EachInterfaceTest, ::testing::ValuesIn(kInterfaces),
                         NamedRow);

// The driver's SEL clock synchronisation, both ways, with the RTC model on the ports
// and the protocol published so that the library's command routine finds it.
// (One test only: the routine keeps the protocol it found for the process.)
TEST_F(PeerBehindModelTest, SelClockSynchronisationAgreesWithIpmitoolBothWays) {
  Bring(kInterfaces[0]);
  RtcModel &Rtc = Built().Rtc;  // on the ports at 0x70-0x71
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Platform().Services.SmmProtocols.Install(&Handle, gIpmiInterfaceProtocolGuid, &Record->Protocol),
            EFI_SUCCESS);

  // The RTC follows the BMC: ipmitool sets 2019-10-12 09:45:14 (5DA1A0AAh).
  ASSERT_TRUE(Peer.IpmitoolRaw({"0x0a", "0x49", "0xaa", "0xa0", "0xa1", "0x5d"}).empty());
  Platform().Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN, PcdWidth::Uint8,
                         SEL_TIME_SYNC_BMC_TO_RTC);
  IpmiSyncSelTimeLib(0);
  std::optional<RtcDateTime> Now = Rtc.DateTime();
  ASSERT_TRUE(Now.has_value());
  EXPECT_EQ(Now->Year, 2019);
  EXPECT_EQ(Now->Month, 10);
  EXPECT_EQ(Now->Day, 12);
  EXPECT_EQ(Now->Hour, 9);
  EXPECT_EQ(Now->Minute, 45);
  EXPECT_GE(Now->Second, 14);
  EXPECT_LE(Now->Second, 16);  // the peer's clock runs in real time meanwhile

  // The BMC follows the RTC: a leap day, read back by ipmitool.
  Rtc.SetDateTime({2024, 2, 29, 12, 34, 56});
  Platform().Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN, PcdWidth::Uint8,
                         SEL_TIME_SYNC_RTC_TO_BMC);
  IpmiSyncSelTimeLib(0);
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success"));
  std::string Output;
  std::optional<int64_t> Seen = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Seen.has_value()) << Output;
  constexpr int64_t LeapDay = 1709210096;  // 2024-02-29 12:34:56 UTC
  EXPECT_GE(*Seen, LeapDay) << Output;
  EXPECT_LE(*Seen, LeapDay + 2) << Output;
}

}  // namespace
}  // namespace host
