// The after-initialisation actions and the command routine: how the routine finds the
// protocol (handed over, or searched once), the request word it builds, the slot it
// takes; Set ACPI Power State; the actions run directly and from a whole boot, where
// they reach the BMC model before the protocol is published.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "IpmiInterfaceCommon.h"
#include "IpmiPostInitActions.h"
#include "Library/IpmiSyncSelTimeLib/IpmiSyncSelTimeLib.h"
#include "Library/ServiceTables.h"
#include "Simulator/KcsModel.h"
#include "Simulator/PlatformDescription.h"
#include "Simulator/RtcModel.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;
// The simulated KCS model and the interface record must use the same base port, or requests would
// never meet the model.
constexpr uint16_t KcsBase = 0xCA2;

// ---- The command routine against a recording transport ----

struct Call {
  IPMI_INTERFACE_PROTOCOL *This;
  UINT16 NetFnLunCmd;
  UINT8 *RequestData;
  UINT8 RequestDataSize;
  // Kept as pointers, not copied, so a test can check that the routine passes on the caller's own
  // buffers. They stay usable while the fixture that owns them lives.
  UINT8 *ResponseData;
  UINT8 *ResponseDataSize;
  UINT16 *ErrorStatus;
  // The two recording functions differ only in this flag, which tells afterwards which slot was
  // called.
  bool Heci;
};
std::vector<Call> gCalls;
// The status both recording slots return; SetUp puts it back to success.
EFI_STATUS gAnswer = EFI_SUCCESS;

EFI_STATUS EFIAPI RecordSlot0(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                              UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                              UINT16 *ErrorStatus) {
  gCalls.push_back({This, NetFnLunCmd, RequestData, RequestDataSize, ResponseData, ResponseDataSize, ErrorStatus,
                    false});
  return gAnswer;
}

EFI_STATUS EFIAPI RecordSlot10(IPMI_INTERFACE_PROTOCOL *This, UINT16 NetFnLunCmd, UINT8 *RequestData,
                               UINT8 RequestDataSize, UINT8 *ResponseData, UINT8 *ResponseDataSize,
                               UINT16 *ErrorStatus) {
  gCalls.push_back({This, NetFnLunCmd, RequestData, RequestDataSize, ResponseData, ResponseDataSize, ErrorStatus,
                    true});
  return gAnswer;
}

// Counts the SMM protocol searches on the way to the platform's own.
EFI_SMM_LOCATE_PROTOCOL gPlatformLocate = nullptr;
int gLocates = 0;
// Counts, then forwards to the saved original, so lookups still give the platform's real result.
EFI_STATUS EFIAPI CountingLocate(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  gLocates++;
  return gPlatformLocate(Protocol, Registration, Interface);
}

class CommandRoutine : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    gCalls.clear();
    gAnswer = EFI_SUCCESS;
    gLocates = 0;
    // The routine keeps its protocol in a global that outlives a test, so a pointer from an
    // earlier test has to be cleared.
    IpmiLibUseInterface(nullptr);  // as at load
    // Saved before the table entry is replaced; the other way round, CountingLocate would call
    // itself for ever.
    gPlatformLocate = Platform().Services.Smst.SmmLocateProtocol;
    Platform().Services.Smst.SmmLocateProtocol = CountingLocate;
    // Two records that behave alike and differ in address, so a test can tell the published
    // protocol from the one handed over.
    A = Recording();
    B = Recording();
  }

  IPMI_INTERFACE_PRIVATE *Recording() {
    IPMI_INTERFACE_PRIVATE *Private = NewRecord();
    // Filling the slots directly leaves out any real transport: the command routine is tested
    // alone.
    Private->Protocol.ExecuteIpmiCmd = RecordSlot0;
    Private->Protocol.HeciExecuteIpmiCmd = RecordSlot10;
    return Private;
  }

  void Publish(IPMI_INTERFACE_PRIVATE *Private) {
    // A null handle makes the database create a new one for each published record.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Platform().Services.SmmProtocols.Install(&Handle, gIpmiInterfaceProtocolGuid, &Private->Protocol),
              EFI_SUCCESS);
  }

  EFI_STATUS Send(UINT8 NetFn, UINT8 Command, BOOLEAN UseHeci = FALSE) {
    // Restored before each send, since it goes in as the buffer's capacity and a transport may
    // change it to the response length.
    Size = sizeof(Response);
    return IpmiLibSendCommand(NetFn, Command, Request, sizeof(Request), Response, &Size, UseHeci);
  }

  IPMI_INTERFACE_PRIVATE *A = nullptr;
  IPMI_INTERFACE_PRIVATE *B = nullptr;
  UINT8 Request[3] = {1, 2, 3};
  UINT8 Response[8] = {};
  UINT8 Size = 0;
};

TEST_F(CommandRoutine, WithNoProtocolKnownAndNonePublishedAnswersNotFound) {
  EXPECT_EQ(Send(0x06, 0x01), EFI_NOT_FOUND);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(gLocates, 1);
  EXPECT_EQ(Send(0x06, 0x01), EFI_NOT_FOUND);
  // A failed search must not be remembered, or a protocol published later would never be found.
  EXPECT_EQ(gLocates, 2) << "the search is repeated while nothing was found";
}

TEST_F(CommandRoutine, OutsideSmmWithNoProtocolKnownAnswersNotFound) {
  Platform().Services.InSmm = false;
  // Binds the service tables again so that gSmst follows the changed InSmm; changing the flag
  // alone would leave the pointer from SetUp in place.
  Platform().BindServiceTables();
  ASSERT_EQ(gSmst, nullptr);
  EXPECT_EQ(Send(0x06, 0x01), EFI_NOT_FOUND);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(CommandRoutine, APublishedProtocolIsFoundOnceAndKept) {
  Publish(A);
  ASSERT_EQ(Send(0x06, 0x01), EFI_SUCCESS);
  ASSERT_EQ(Send(0x06, 0x01), EFI_SUCCESS);
  EXPECT_EQ(gLocates, 1) << "no second search";
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].This, &A->Protocol);
  // The result of the first search is stored here, which is why the second send needs none.
  EXPECT_EQ(mIpmiInterface, &A->Protocol);
}

TEST_F(CommandRoutine, AHandedOverProtocolIsUsedWithoutASearch) {
  // The published A is a decoy: had the routine searched, the call would have gone to A.
  Publish(A);
  IpmiLibUseInterface(&B->Protocol);
  ASSERT_EQ(Send(0x0A, 0x48), EFI_SUCCESS);
  EXPECT_EQ(gLocates, 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].This, &B->Protocol);
}

TEST_F(CommandRoutine, PassesTheCallersArgumentsAndReturnsTheStatusUnchanged) {
  IpmiLibUseInterface(&A->Protocol);
  // A failure that the routine does not produce itself in these tests, so seeing it again proves
  // it was passed through.
  gAnswer = EFI_TIMEOUT;
  EXPECT_EQ(Send(0x0A, 0x48), EFI_TIMEOUT);
  ASSERT_EQ(gCalls.size(), 1u);
  const Call &C = gCalls[0];
  EXPECT_FALSE(C.Heci);
  EXPECT_EQ(C.RequestData, Request);
  EXPECT_EQ(C.RequestDataSize, 3);
  EXPECT_EQ(C.ResponseData, Response);
  EXPECT_EQ(C.ResponseDataSize, &Size);
  EXPECT_EQ(*C.ResponseDataSize, sizeof(Response));
  // The routine's callers have no argument for this, so it hands the transport a null pointer.
  EXPECT_EQ(C.ErrorStatus, nullptr);
}

TEST_F(CommandRoutine, BuildsTheRequestWordWithLunZero) {
  IpmiLibUseInterface(&A->Protocol);
  // The command goes into the high byte and the six NetFn bits move up by two, leaving LUN 0
  // below. For 0x0A and 0x48: 0x0A << 2 is 0x28, giving 0x4828. For 0x41 the top bit is dropped,
  // leaving 1, so the low byte is 4.
  const struct {
    UINT8 NetFn;
    UINT8 Command;
    UINT16 Word;
  } Cases[] = {{0x0A, 0x48, 0x4828}, {0x06, 0x06, 0x0618}, {0x06, 0x01, 0x0118}, {0x3F, 0xFF, 0xFFFC},
               {0x41, 0x10, 0x1004}};  // NetFn bits above six fall away
  for (const auto &Case : Cases) {
    gCalls.clear();
    ASSERT_EQ(Send(Case.NetFn, Case.Command), EFI_SUCCESS);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].NetFnLunCmd, Case.Word) << int{Case.NetFn} << "/" << int{Case.Command};
  }
}

TEST_F(CommandRoutine, UseHeciTakesSlotTen) {
  IpmiLibUseInterface(&A->Protocol);
  ASSERT_EQ(Send(0x06, 0x01, TRUE), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(gCalls[0].Heci);

  // Before the HECI route is bound, slot 10 is the operation that answers unsupported.
  IpmiInstallGetterSlots(A);
  gCalls.clear();
  EXPECT_EQ(Send(0x06, 0x01, TRUE), EFI_UNSUPPORTED);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(CommandRoutine, AnEmptySlotAnswersUnsupported) {
  // The routine has to check the slot before calling, as a call through a null pointer would
  // crash.
  A->Protocol.ExecuteIpmiCmd = nullptr;
  IpmiLibUseInterface(&A->Protocol);
  EXPECT_EQ(Send(0x06, 0x01), EFI_UNSUPPORTED);
}

// ---- Set ACPI Power State and the actions, over KCS to the simulated BMC ----

class PostInitActions : public PlatformTest {
 protected:
  // A simulated BMC behind a KCS model, from the platform builder.
  PostInitActions() {
    // Done in the constructor, which googletest runs before SetUp, so the description is complete
    // before the base class sets up the platform.
    Description.Bmcs.resize(1);
    Description.Interfaces = {KcsAt(KcsBase)};
  }

  void SetUp() override {
    PlatformTest::SetUp();
    IpmiLibUseInterface(nullptr);  // as at load
    HostPlatform &P = Platform();
    // Bmc, Kcs and Rtc only borrow objects owned by the built platform.
    Bmc = Built().Bmcs[0].get();
    Kcs = Built().Kcs[0].get();
    Rtc = &Built().Rtc;  // on the ports at 0x70-0x71
    Rtc->SetDateTime({2024, 5, 17, 10, 20, 30});
    Private = NewRecord();
    // Base and spacing must match the KCS model described in the constructor.
    Private->BaseAddress = KcsBase;
    Private->AddressOffset = 1;
    // Comes before the KCS binding, because this call also writes operations into the protocol's
    // slots. The KCS binding leaves slot 10 alone, so the HECI route stays unsupported in these
    // tests.
    IpmiInstallGetterSlots(Private);
    BindKcsTransport(Private);
    // Starts with both actions off, so a test that calls Settings again turns on just what it
    // needs.
    Settings(0, 0);
    P.Clock.Advance(100000000);
  }

  void TearDown() override {
    // Cleared before the base class tears down the platform that owns these objects.
    Kcs = nullptr;
    Rtc = nullptr;
    Bmc = nullptr;
    PlatformTest::TearDown();
  }

  void Settings(uint8_t SyncMode, uint8_t SetAcpiPowerState) {
    PcdDatabase &Pcds = Platform().Pcds;
    Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_SYNC_MODE_TOKEN, PcdWidth::Uint8, SyncMode);
    // An offset of zero lets SEL time and RTC time be compared without conversion.
    Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_SEL_TIME_UTC_OFFSET_TOKEN, PcdWidth::Uint32, 0);
    Pcds.Define(gIpmiPcdTokenSpaceGuid, PCD_IPMI_SET_ACPI_POWER_STATE_TOKEN, PcdWidth::Uint8, SetAcpiPowerState);
  }

  // The BMC's requests as "NetFn/Command" text, in order.
  std::vector<std::string> Seen() const {
    std::vector<std::string> Names;
    for (const IpmiMessage &Request : Bmc->Requests) {
      // Written in decimal, so NetFn 0x0A with command 0x49 reads "10/73".
      Names.push_back(std::to_string(Request.NetFn) + "/" + std::to_string(Request.Command));
    }
    return Names;
  }

  SimulatedBmc *Bmc = nullptr;
  KcsModel *Kcs = nullptr;
  RtcModel *Rtc = nullptr;
  IPMI_INTERFACE_PRIVATE *Private = nullptr;
};

const std::string kSetSelTime = "10/73", kGetSelTime = "10/72", kSetAcpiPowerState = "6/6";

TEST_F(PostInitActions, SetAcpiPowerStateTellsTheBmcTheSystemIsWorking) {
  IpmiLibUseInterface(&Private->Protocol);
  // Set to a value that is not expected back, so the 0x00 below must have been written by the
  // call.
  UINT8 CompletionCode = 0xEE;
  ASSERT_EQ(IpmiLibSetAcpiPowerState(0, FALSE, &CompletionCode), EFI_SUCCESS);
  EXPECT_EQ(CompletionCode, 0x00);
  ASSERT_EQ(Bmc->Requests.size(), 1u);
  // In the first byte the top bit means "set", with state 0 below it. The second has that bit
  // clear and 0x7F, "no change", so the device state is left alone.
  EXPECT_EQ(Bmc->Requests[0].Data, (Bytes{0x80, 0x7F}));
  EXPECT_EQ(Bmc->SystemPowerState, 0x00) << "S0/G0";
  EXPECT_EQ(Bmc->DevicePowerState, 0x07) << "left as it was";
}

TEST_F(PostInitActions, SetAcpiPowerStateOutcomes) {
  UINT8 CompletionCode = 0xEE;
  EXPECT_EQ(IpmiLibSetAcpiPowerState(0, FALSE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IpmiLibSetAcpiPowerState(0, FALSE, &CompletionCode), EFI_NOT_FOUND) << "no protocol yet";
  // Cleared although no request was sent; a caller reading it after a failure must not see the
  // 0xEE.
  EXPECT_EQ(CompletionCode, 0x00) << "no stale byte";

  IpmiLibUseInterface(&Private->Protocol);
  // Faults are keyed by NetFn in the high byte and command in the low one, here 0x0606.
  Bmc->Faults.CompletionCodeFor[uint16_t{ipmi::NetFnApp} << 8 | ipmi::CmdSetAcpiPowerState] = 0xD5;
  // The exchange itself worked, but the BMC refused: the status turns into EFI_LOAD_ERROR and the
  // BMC's own code is passed out beside it.
  EXPECT_EQ(IpmiLibSetAcpiPowerState(0, FALSE, &CompletionCode), EFI_LOAD_ERROR);
  EXPECT_EQ(CompletionCode, 0xD5);
  EXPECT_EQ(IpmiLibSetAcpiPowerState(0, TRUE, &CompletionCode), EFI_UNSUPPORTED) << "HECI route not bound";
  // Of the four calls, just the one over KCS got as far as the BMC.
  EXPECT_EQ(Bmc->Requests.size(), 1u);
}

struct ActionsCase {
  const char *Shows;
  uint8_t SyncMode;
  // Bit 0 alone decides whether the power state is sent.
  uint8_t SetAcpiPowerState;
  bool SetSelTimeFails;
  std::vector<std::string> Requests;
};
void PrintTo(const ActionsCase &Case, std::ostream *Os) { *Os << Case.Shows; }

class PostInitActionsTable : public PostInitActions, public ::testing::WithParamInterface<ActionsCase> {};

TEST_P(PostInitActionsTable, SynchroniseThenSetThePowerStateWhenAskedTo) {
  const ActionsCase &Case = GetParam();
  // The settings have to be in place before the actions run, as they are read from the PCD
  // database then.
  Settings(Case.SyncMode, Case.SetAcpiPowerState);
  if (Case.SetSelTimeFails) {
    // The BMC still logs the request it refuses, so the failing case expects the same two requests
    // as the successful one.
    Bmc->Faults.CompletionCodeFor[uint16_t{ipmi::NetFnStorage} << 8 | ipmi::CmdSetSelTime] = 0xFF;
  }
  IpmiLibUseInterface(&Private->Protocol);
  IpmiPostInitActions();
  EXPECT_EQ(Seen(), Case.Requests) << Case.Shows;
}

// Mode 1 writes the SEL time to the BMC, mode 2 reads it from the BMC, and mode 0 sends nothing.
// For the power state, 0x02 has bit 0 clear and sends nothing, while 0xFF has it set and does.
// Where both run, synchronisation comes first.
INSTANTIATE_TEST_SUITE_P(
    Settings, PostInitActionsTable,
    ::testing::Values(ActionsCase{"both actions", 1, 0x01, false, {kSetSelTime, kSetAcpiPowerState}},
                      ActionsCase{"bit 0 clear: no power state", 1, 0x02, false, {kSetSelTime}},
                      ActionsCase{"other bits do not matter", 2, 0xFF, false, {kGetSelTime, kSetAcpiPowerState}},
                      ActionsCase{"no synchronisation", 0, 0x01, false, {kSetAcpiPowerState}},
                      ActionsCase{"nothing asked", 0, 0x00, false, {}},
                      ActionsCase{"a failed synchronisation does not stop the power state", 1, 0x01, true,
                                  {kSetSelTime, kSetAcpiPowerState}}),
    [](const auto &Info) { return std::to_string(Info.index); });

TEST_F(PostInitActions, WithoutAProtocolNothingReachesTheBmc) {
  // Both actions are asked for, so the silence below is due to the missing protocol and not to the
  // settings.
  Settings(1, 0x01);
  IpmiLibUseInterface(nullptr);
  IpmiPostInitActions();
  EXPECT_TRUE(Bmc->Requests.empty());
  EXPECT_TRUE(HasLine("[IpmiSyncSelTimeLib] IpmiLibSetSelTime Not Found"));
}

// ---- From a whole boot: the bring-up hands its record over before the actions ----

PlatformDescription KcsPlatform() {
  PlatformDescription D;
  D.Interfaces = {KcsAt(KcsBase)};
  D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, KcsBase, 1)};
  // A fixed start time, so the SEL time expected after a boot can be written as a constant.
  D.RtcTime = RtcDateTime{2024, 5, 17, 10, 20, 30};
  return D;
}

TEST(PostInitFromBoot, TheActionsReachTheBmcBeforeTheProtocolIsPublished) {
  PlatformDescription D = KcsPlatform();
  D.SelTimeSyncMode = 1;
  D.SetAcpiPowerState = 0x01;
  BuiltPlatform P(D);
  std::vector<bool> PublishedAtRequest;
  // Runs at each request the BMC gets and notes whether the protocol could be located at that
  // moment. Looking only after the boot could not show the order.
  P.Bmcs[0]->OnRequest = [&](const IpmiMessage &) {
    void *Found = nullptr;
    PublishedAtRequest.push_back(P.Platform.Services.SmmProtocols.Locate(gIpmiInterfaceProtocolGuid, &Found) ==
                                 EFI_SUCCESS);
  };

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  SimulatedBmc &Bmc = *P.Bmcs[0];
  std::vector<std::string> Seen;
  for (const IpmiMessage &Request : Bmc.Requests) {
    Seen.push_back(std::to_string(Request.NetFn) + "/" + std::to_string(Request.Command));
  }
  // Bring-up sends requests of its own first, so just the last two are compared. This check also
  // keeps end() - 2 within the vector.
  ASSERT_GE(Seen.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Seen.end() - 2, Seen.end()),
            (std::vector<std::string>{kSetSelTime, kSetAcpiPowerState}));
  EXPECT_EQ(Bmc.SelTimeNow(), 1715941230u) << "2024-05-17 10:20:30";
  EXPECT_EQ(Bmc.SystemPowerState, 0x00);
  // True for an empty list as well; the count checked above ensures that there were requests to
  // judge.
  EXPECT_TRUE(std::none_of(PublishedAtRequest.begin(), PublishedAtRequest.end(), [](bool B) { return B; }))
      << "not published early";
  EXPECT_NE(P.Protocol(), nullptr) << "published after the bring-up";
  const std::vector<std::string> Lines = P.DebugLines();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "[IpmiSyncSelTimeLib] IpmiLibSetSelTime Success"), Lines.end());
}

TEST(PostInitFromBoot, TheRtcFollowsTheBmcAfterABoot) {
  PlatformDescription D = KcsPlatform();
  D.SelTimeSyncMode = 2;
  // One second before the end of a leap day. A correct calendar conversion may give 29 February
  // or, once a second has passed, 1 March, but never 1 March for lack of a leap day.
  D.Bmcs[0].SelTime = 1709251199;  // 2024-02-29 23:59:59
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  // The boot took some virtual seconds; the RTC holds the BMC's time as read then.
  const auto Now = P.Rtc.DateTime();
  ASSERT_TRUE(Now.has_value());
  EXPECT_EQ(Now->Year, 2024);
  EXPECT_TRUE((Now->Month == 2 && Now->Day == 29) || (Now->Month == 3 && Now->Day == 1));
  const RtcRegisterWrite &Last = P.Rtc.Writes.back();
  EXPECT_EQ(Last.Register, 0x0B) << "the RTC runs again";
  // Makes sure the indexes counted back from the end exist. Counting from the end skips writes
  // made earlier in the boot.
  ASSERT_GE(P.Rtc.Writes.size(), 9u);
  EXPECT_EQ(P.Rtc.Writes[P.Rtc.Writes.size() - 2].Register, 0x09);
  EXPECT_EQ(P.Rtc.Writes[P.Rtc.Writes.size() - 2].Value, 0x24) << "BCD year";
  // Century 0x20 and year 0x24 together are 2024; in plain binary they would have been 0x14 and
  // 0x18.
  EXPECT_EQ(P.Rtc.Writes[P.Rtc.Writes.size() - 8].Value, 0x20) << "BCD century";
}

TEST(PostInitFromBoot, AnInterfaceReusedFromAnEarlierPhaseRunsNoActions) {
  PlatformDescription D = KcsPlatform();
  D.HandOver.Entries = {InterfaceEntry(IPMI_INTERFACE_TYPE_KCS, KcsBase, 1, 0x04, 0x00, 0x01)};
  D.Variable.PeiInterface = 0;
  // Both actions are switched on, so their absence below can come only from the reuse of the
  // interface.
  D.SelTimeSyncMode = 1;
  D.SetAcpiPowerState = 0x01;
  BuiltPlatform P(D);

  ASSERT_EQ(P.Boot(), EFI_SUCCESS);

  // Other requests are allowed here; just the two that belong to the actions must be missing.
  for (const IpmiMessage &Request : P.Bmcs[0]->Requests) {
    EXPECT_FALSE(Request.NetFn == ipmi::NetFnStorage && Request.Command == ipmi::CmdSetSelTime);
    EXPECT_FALSE(Request.NetFn == ipmi::NetFnApp && Request.Command == ipmi::CmdSetAcpiPowerState);
  }
}

}  // namespace
}  // namespace host
