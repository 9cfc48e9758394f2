// The whole driver loaded in front of OpenIPMI's BMC simulator, once per interface
// model: the boot brings the interface up against the real peer, the BMC it
// identified is the one `ipmitool mc info` describes over LAN, and the SEL clock that
// the boot's synchronisation set from the RTC is the one ipmitool reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Peers/IpmiSimPeer.h"
#include "Simulator/ExternalBmc.h"
#include "Simulator/PlatformDescription.h"
#include "Support/RowName.h"

namespace host {
namespace {

using peers::IpmiSimPeer;
using Bytes = std::vector<uint8_t>;

struct BootCase {
  const char *Name;
  InterfaceKind Kind;
  uint8_t Type;
  uint16_t Base;
  uint16_t Offset;
};

// Test names and failure messages show the row's name.
void PrintTo(const BootCase &Case, std::ostream *Out) { *Out << Case.Name; }

const BootCase kBoots[] = {
    {"Kcs", InterfaceKind::Kcs, IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1},
    {"Bt", InterfaceKind::Bt, IPMI_INTERFACE_TYPE_BT, 0xE4, 0},
    {"Smic", InterfaceKind::Smic, IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0},
    {"Ssif", InterfaceKind::Ssif, IPMI_INTERFACE_TYPE_SSIF, 0, 0},
};

const RtcDateTime kRtcTime = {2024, 2, 29, 12, 34, 56};
constexpr int64_t kRtcSeconds = 1709210096;  // the same instant, seconds since 1970

std::string Format(const char *Pattern, unsigned A, unsigned B = 0) {
  char Text[64];
  std::snprintf(Text, sizeof(Text), Pattern, A, B);
  return Text;
}

// The fields of `ipmitool mc info` that a Get Device ID answer (completion code
// first) determines, worded as ipmitool words them.
std::map<std::string, std::string> McInfoFrom(const Bytes &Answer) {
  std::map<std::string, std::string> Fields;
  if (Answer.size() < 12) {
    return Fields;
  }
  Fields["Device ID"] = Format("%u", Answer[1]);
  Fields["Device Revision"] = Format("%u", Answer[2] & 0x0F);
  Fields["Provides Device SDRs"] = (Answer[2] & 0x80) != 0 ? "yes" : "no";
  Fields["Firmware Revision"] = Format("%u.%02x", Answer[3] & 0x7F, Answer[4]);
  Fields["Device Available"] = (Answer[3] & 0x80) == 0 ? "yes" : "no";
  Fields["IPMI Version"] = Format("%x.%x", Answer[5] & 0x0F, Answer[5] >> 4);
  Fields["Manufacturer ID"] = Format("%u", Answer[7] | Answer[8] << 8 | (Answer[9] & 0x0F) << 16);
  Fields["Product ID"] = Format("%u (0x%04x)", Answer[10] | Answer[11] << 8, Answer[10] | Answer[11] << 8);
  return Fields;
}

// The same fields as ipmitool printed them ("Name   : value" lines).
std::map<std::string, std::string> McInfoFrom(const std::string &Output, const std::map<std::string, std::string> &Wanted) {
  std::map<std::string, std::string> Fields;
  std::istringstream Lines(Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    size_t Colon = Line.find(':');
    if (Colon == std::string::npos) {
      continue;
    }
    auto Trim = [](std::string Text) {
      Text.erase(0, Text.find_first_not_of(' '));
      Text.erase(Text.find_last_not_of(' ') + 1);
      return Text;
    };
    std::string Name = Trim(Line.substr(0, Colon));
    if (Wanted.count(Name) != 0) {
      Fields[Name] = Trim(Line.substr(Colon + 1));
    }
  }
  return Fields;
}

InterfaceModelDescription ModelOf(const BootCase &Case) {
  switch (Case.Kind) {
    case InterfaceKind::Kcs:
      return KcsAt(Case.Base, Case.Offset);
    case InterfaceKind::Bt:
      return BtAt(Case.Base);
    case InterfaceKind::Smic:
      return SmicAt(Case.Base);
    case InterfaceKind::Ssif:
      break;
  }
  return SsifAt();
}

class DriverBootPeerTest : public ::testing::TestWithParam<BootCase> {
 protected:
  void SetUp() override {
    if (!IpmiSimPeer::Installed()) {
      GTEST_SKIP() << IpmiSimPeer::NotInstalled;
    }
    std::string Error;
    ASSERT_TRUE(Peer.Start(Error)) << Error;

    // The interface model and its SMM candidate in front of the peer, from the
    // platform builder.
    const BootCase &Case = GetParam();
    PlatformDescription D;
    AddCandidates(D, {ModelOf(Case)});
    ExternalBmcDescription External;
    External.Port = Peer.VmPort;
    UseExternalBmc(D, External);
    D.RtcTime = kRtcTime;
    D.SelTimeSyncMode = SEL_TIME_SYNC_RTC_TO_BMC;
    P = std::make_unique<BuiltPlatform>(D);
    ASSERT_EQ(P->ConnectError(), "");
    Bmc = P->ExternalBmcs[0].get();
  }

  void TearDown() override { P.reset(); }

  IpmiSimPeer Peer;
  std::unique_ptr<BuiltPlatform> P;
  ExternalBmc *Bmc = nullptr;
};

TEST_P(DriverBootPeerTest, BootsIdentifiesTheBmcAsIpmitoolDoesAndSetsItsSelClock) {
  ASSERT_EQ(P->Boot(), EFI_SUCCESS) << Bmc->LastError();
  IPMI_INTERFACE_PROTOCOL *This = P->Protocol();
  ASSERT_NE(This, nullptr);
  EXPECT_EQ(This->GetIpmiInterfaceType(This), GetParam().Type);

  // mc info through the published protocol, field by field against ipmitool's.
  UINT8 Reply[32];
  UINT8 Size = sizeof(Reply);
  ASSERT_EQ(This->ExecuteIpmiCmd(This, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Reply, &Size, nullptr),
            EFI_SUCCESS);
  Bytes Answer(Reply, Reply + Size);
  std::map<std::string, std::string> Ours = McInfoFrom(Answer);
  ASSERT_EQ(Ours.size(), 8u);
  peers::CommandResult McInfo = Peer.Ipmitool({"mc", "info"});
  ASSERT_EQ(McInfo.ExitCode, 0) << McInfo.Output;
  EXPECT_EQ(Ours, McInfoFrom(McInfo.Output, Ours)) << McInfo.Output;

  // The identity the boot kept is the peer's (firmware 1.22, auxiliary bytes 12 to 15).
  IPMI_BMC_INFO *Info = This->GetBmcInfo(This);
  EXPECT_EQ(Info->Valid, 1);
  EXPECT_EQ(Info->FirmwareMajorRevision, Answer[3] & 0x7F);
  EXPECT_EQ(Info->FirmwareMinorRevision, Answer[4]);
  EXPECT_EQ(Bytes(Info->AuxFirmwareRevision, Info->AuxFirmwareRevision + 4), Bytes(Answer.begin() + 12, Answer.end()));

  // The boot set the BMC's SEL clock from the RTC; ipmitool reads it over LAN.
  std::string Output;
  std::optional<int64_t> Seen = Peer.IpmitoolSelTime(Output);
  ASSERT_TRUE(Seen.has_value()) << Output;
  EXPECT_GE(*Seen, kRtcSeconds) << Output;
  EXPECT_LE(*Seen, kRtcSeconds + 3) << Output;  // the boot's virtual seconds and the peer's real ones
}

INSTANTIATE_TEST_SUITE_P(Peer, DriverBootPeerTest, ::testing::ValuesIn(kBoots),
                         NamedRow);

}  // namespace
}  // namespace host
