// The HECI route in slots 10 and 11, against the HECI protocol model and the
// simulated BMC: the request frame, the reply frame and its length, and the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Simulator/HeciModel.h"
#include "Support/PlatformFixture.h"
#include "Support/TransportTestSupport.h"

namespace host {
namespace {

constexpr UINT16 GetDeviceId = IPMI_NETFN_LUN_CMD(0x06, 0, 0x01);
constexpr UINT16 GetMessage = IPMI_NETFN_LUN_CMD(0x06, 0, 0x33);

// Request replies are compared with this record behind a completion code byte. That makes a body
// of 16 bytes, so it holds 15 itself.
const std::vector<uint8_t> kDeviceId = OtherDeviceId();

// Sends requests through the HECI slot of a bound record and keeps the outcome of the latest call
// in Last. Bmc and Heci point into the built platform and are not owned here; tests set faults
// through them before calling Send.
class HeciRouteTest : public PlatformTest {
 protected:
  // A simulated BMC with the HECI model in front of it, from the platform builder.
  HeciRouteTest() {
    // The constructor runs before SetUp, so the BMC is described by the time SetUp asks Built()
    // for it.
    Description.Bmcs.resize(1);
    Description.Bmcs[0].DeviceId = kDeviceId;
  }

  void SetUp() override {
    PlatformTest::SetUp();
    Bmc = Built().Bmcs[0].get();
    Heci = Built().Heci.get();
    Record = NewRecord();
    ASSERT_NE(Record, nullptr);
    IpmiInstallGetterSlots(Record);
    BindHeciRoute(Record);
    // Binding alone is not enough: with HeciProtocol null the slot answers EFI_UNSUPPORTED.
    Record->HeciProtocol = Heci->Protocol();
  }

 public:
  // Public, like the fields below, because the Arrange lambdas and DeviceIdThenZeros reach into
  // the fixture from outside the class.
  EFI_STATUS Send(UINT16 NetFnLunCmd, std::vector<uint8_t> Request, UINT8 Capacity = 255) {
    // 0xEE fills the response buffer and 0xBEEF seeds the error status, so a byte or status the
    // route leaves alone can be recognised afterwards. Untouched() relies on the same 0xEE.
    Last = CallSlot(Record->Protocol.HeciExecuteIpmiCmd, &Record->Protocol, NetFnLunCmd, Request, Capacity, 0xEE,
                    0xBEEF);
    return Last.Status;
  }
  static std::vector<uint8_t> DeviceIdBody() { return WithCompletionCode(kDeviceId); }

  SimulatedBmc *Bmc = nullptr;
  HeciModel *Heci = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
  SlotCall Last{};
};

TEST_F(HeciRouteTest, GetDeviceIdThroughSlotTen) {
  ASSERT_EQ(Send(GetDeviceId, {}, 32), EFI_SUCCESS);

  EXPECT_EQ(Last.Response, DeviceIdBody());
  ASSERT_EQ(Heci->Calls.size(), 1u);
  // The first byte is the NetFn shifted left by two with the LUN in the low bits: 0x06 << 2 | 0 =
  // 0x18. The command follows.
  EXPECT_EQ(Heci->Calls[0].Request, (std::vector<uint8_t>{0x18, 0x01}));
  EXPECT_EQ(Heci->Calls[0].RequestLength, 2);
  EXPECT_EQ(Heci->Calls[0].LengthOnEntry, 32);  // the caller's capacity, passed on
  EXPECT_EQ(Heci->Calls[0].Flags, 0u);
  EXPECT_EQ(Last.ErrorStatus, 0xBEEF);  // neither read nor written
  EXPECT_TRUE(HasLine("[IpmiInterfaceDxeSmm] Get Heci response Success"));
  // The 18 received bytes are the two header bytes plus the 16-byte body, while the caller's count
  // covers the body only.
  EXPECT_TRUE(HasLine("[IpmiInterfaceDxeSmm] OrgSize 32, RecvLength 18"));
}

// The largest request that goes through: 253 data bytes and the two header bytes make 255, the top
// of an 8-bit length.
TEST_F(HeciRouteTest, RequestFrameCarriesTheDataUpToTheLengthByte) {
  std::vector<uint8_t> Data(253);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = static_cast<uint8_t>(Index);
  }
  Send(IPMI_NETFN_LUN_CMD(0x2E, 1, 0x42), Data);

  ASSERT_EQ(Heci->Calls.size(), 1u);
  EXPECT_EQ(Heci->Calls[0].RequestLength, 255);
  // 0x2E << 2 | 1 = 0xB9, so a non-zero LUN must show up in the low bits.
  std::vector<uint8_t> Frame = {0xB9, 0x42};
  Frame.insert(Frame.end(), Data.begin(), Data.end());
  EXPECT_EQ(Heci->Calls[0].Request, Frame);
}

TEST_F(HeciRouteTest, ArgumentsAreCheckedBeforeTheCall) {
  UINT8 Data[255] = {};
  UINT8 Buffer[16];
  UINT8 Size = sizeof(Buffer);
  IPMI_EXECUTE_IPMI_CMD Execute = Record->Protocol.HeciExecuteIpmiCmd;
  IPMI_INTERFACE_PROTOCOL *This = &Record->Protocol;

  EXPECT_EQ(Execute(nullptr, GetDeviceId, nullptr, 0, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(This, GetDeviceId, nullptr, 0, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(This, GetDeviceId, nullptr, 0, Buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A null request is refused only because the length is 1; with length 0 the same null pointer
  // succeeds in SlotsBeforeAndAfterBinding.
  EXPECT_EQ(Execute(This, GetDeviceId, nullptr, 1, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  // 254 data bytes fill the frame, but its length would not fit the 8-bit count.
  EXPECT_EQ(Execute(This, GetDeviceId, Data, 254, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(This, GetDeviceId, Data, 255, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  // Every refusal comes before the HECI protocol is called, and the caller's size stays at 16.
  EXPECT_TRUE(Heci->Calls.empty());
  EXPECT_EQ(Size, sizeof(Buffer));
}

TEST_F(HeciRouteTest, WithoutTheHeciProtocolIsUnsupportedAndSilent) {
  Record->HeciProtocol = nullptr;
  // Drops the lines logged during setup, so the check below sees only what Send writes.
  Platform().StatusCodes.ClearLines();

  EXPECT_EQ(Send(GetDeviceId, {}), EFI_UNSUPPORTED);
  EXPECT_TRUE(DebugLines().empty());
}

// Replies of every shape the HECI protocol can leave.
struct ReplyCase {
  const char *Shows;
  std::function<void(HeciRouteTest &)> Arrange;
  UINT8 Capacity;
  EFI_STATUS Expected;
  std::vector<uint8_t> Returned;  // the count's worth of ResponseData afterwards
  // Kept apart from Returned.size() because the count can exceed what was written: with capacity
  // 15 it reports the 16 bytes needed while the buffer stays untouched.
  UINT8 ExpectedCount;
};

class HeciReplyTest : public HeciRouteTest, public ::testing::WithParamInterface<ReplyCase> {};

// Primes the record with one good reply, then applies the case's fault and sends again. The order
// matters: a fault set earlier could spoil the priming call, and without that call stale data
// could not be told from fresh.
TEST_P(HeciReplyTest, FollowsTheRules) {
  const ReplyCase &Case = GetParam();
  // An earlier reply leaves a completion code of 0 and data in ResponseBuffer.
  Bmc->ReceiveQueue.push_back(std::vector<uint8_t>(60, 0xAB));
  ASSERT_EQ(Send(GetMessage, {}), EFI_SUCCESS);
  Case.Arrange(*this);

  EXPECT_EQ(Send(GetDeviceId, {}, Case.Capacity), Case.Expected);

  EXPECT_EQ(Last.Count, Case.ExpectedCount);
  EXPECT_EQ(std::vector<uint8_t>(Last.Buffer.begin(), Last.Buffer.begin() + Case.Returned.size()), Case.Returned);
  // Never written past what it returned.
  EXPECT_EQ(Last.Buffer[Case.Returned.size()], 0xEE);
}

std::vector<uint8_t> Untouched(size_t Length) { return std::vector<uint8_t>(Length, 0xEE); }

// Expected body when the reported length exceeds what was really sent: for 38, the 16 real bytes
// and then 22 zeros. Any 0xAB in their place would be left over from the priming reply.
std::vector<uint8_t> DeviceIdThenZeros(size_t Length) {
  std::vector<uint8_t> Body = HeciRouteTest::DeviceIdBody();
  Body.resize(Length, 0x00);
  return Body;
}

using R = HeciRouteTest;
// On success the count is the reported length less the two header bytes, so 3 gives 1 and 40 gives
// 38. A reported length of 2 or less has no completion code and is a device error, with the count
// holding that raw length. A failing protocol call leaves the count at the capacity, while a
// warning still delivers the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeciReplyTest,
    ::testing::Values(
        ReplyCase{"CapacityEqualToTheBody", [](R &) {}, 16, EFI_SUCCESS, R::DeviceIdBody(), 16},
        ReplyCase{"CapacityOneShort", [](R &) {}, 15, EFI_BUFFER_TOO_SMALL, Untouched(15), 16},
        ReplyCase{"ThreeByteReplyIsTheCompletionCodeAlone", [](R &t) { t.Heci->Faults.ReportedLength = 3; }, 32,
                  EFI_SUCCESS, {0x00}, 1},
        ReplyCase{"TwoByteReplyIsADeviceError", [](R &t) { t.Heci->Faults.ReportedLength = 2; }, 32,
                  EFI_DEVICE_ERROR, Untouched(32), 2},
        ReplyCase{"OneByteReplyIsADeviceError", [](R &t) { t.Heci->Faults.ReportedLength = 1; }, 32,
                  EFI_DEVICE_ERROR, Untouched(32), 1},
        ReplyCase{"EmptyReplyIsADeviceError", [](R &t) { t.Heci->Faults.ReportedLength = 0; }, 32,
                  EFI_DEVICE_ERROR, Untouched(32), 0},
        ReplyCase{"LongReplyShowsNothingOfTheEarlierReply", [](R &t) { t.Heci->Faults.ReportedLength = 40; }, 64,
                  EFI_SUCCESS, DeviceIdThenZeros(38), 38},
        ReplyCase{"LongestReplyStaysInsideTheBuffers", [](R &t) { t.Heci->Faults.ReportedLength = 255; }, 255,
                  EFI_SUCCESS, DeviceIdThenZeros(253), 253},
        ReplyCase{"FailureIsHandedBackAsItIs", [](R &t) { t.Heci->Faults.Status = EFI_NOT_READY; }, 32,
                  EFI_NOT_READY, Untouched(32), 32},
        ReplyCase{"WarningStatusStays", [](R &t) { t.Heci->Faults.Status = EFI_WARN_BUFFER_TOO_SMALL; }, 32,
                  EFI_WARN_BUFFER_TOO_SMALL, R::DeviceIdBody(), 16},
        ReplyCase{"AnyNetFnSucceeds", [](R &t) { t.Bmc->Faults.WrongNetFn = 0x0B; }, 32, EFI_SUCCESS,
                  R::DeviceIdBody(), 16},
        ReplyCase{"CompletionCodeWinsOverTheCapacity",
                  [](R &t) {
                    // The key joins NetFn 0x06 and command 0x01. A length of 40 could not fit the
                    // capacity of 8, yet the result is EFI_LOAD_ERROR with the code alone, so the
                    // completion code is judged before the size.
                    t.Bmc->Faults.CompletionCodeFor[0x0601] = 0xC0;
                    t.Bmc->Faults.ResponseLength = 40;
                  },
                  8, EFI_LOAD_ERROR, {0xC0}, 1},
        ReplyCase{"CompletionCodeNeedsAByteOfRoom", [](R &t) { t.Bmc->Faults.CompletionCodeFor[0x0601] = 0xC1; }, 0,
                  EFI_BUFFER_TOO_SMALL, {}, 1}),
    RowName);

TEST_F(HeciRouteTest, FailureIsReportedAtTheErrorLevel) {
  Heci->Faults.Status = EFI_DEVICE_ERROR;
  EXPECT_EQ(Send(GetDeviceId, {}), EFI_DEVICE_ERROR);
  ASSERT_FALSE(Platform().StatusCodes.Lines().empty());
  // Hides the fixture's Last, which holds the slot call; here the name means the newest debug
  // line.
  const DebugLine &Last = Platform().StatusCodes.Lines().back();
  EXPECT_EQ(Last.Text, "[IpmiInterfaceDxeSmm] Get Heci response Device Error");
  EXPECT_EQ(Last.Level, DEBUG_ERROR);
}

TEST_F(HeciRouteTest, SlotsBeforeAndAfterBinding) {
  IPMI_INTERFACE_PRIVATE *Fresh = NewRecord();
  ASSERT_NE(Fresh, nullptr);
  IpmiInstallGetterSlots(Fresh);
  UINT8 Buffer[16];
  UINT8 Size = sizeof(Buffer);
  EXPECT_EQ(Fresh->Protocol.HeciExecuteIpmiCmd(&Fresh->Protocol, GetDeviceId, nullptr, 0, Buffer, &Size, nullptr),
            EFI_UNSUPPORTED);

  // The same slot changes from EFI_UNSUPPORTED to success once the route is bound and the protocol
  // is set. Buffer holds exactly the 16-byte body, so Size must still be 16 after the first call.
  BindHeciRoute(Fresh);
  Fresh->HeciProtocol = Heci->Protocol();
  EXPECT_EQ(Fresh->Protocol.HeciExecuteIpmiCmd(&Fresh->Protocol, GetDeviceId, nullptr, 0, Buffer, &Size, nullptr),
            EFI_SUCCESS);

  CHAR16 Name[8];
  std::fill(std::begin(Name), std::end(Name), u'#');
  // The name needs five characters, four letters and the terminator. A size of 4 is refused
  // without a partial write, and the This pointer may be null.
  EXPECT_EQ(Fresh->Protocol.GetHeciInterfaceName(&Fresh->Protocol, 4, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Name[0], u'#');
  EXPECT_EQ(Fresh->Protocol.GetHeciInterfaceName(nullptr, 5, Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"HECI");
  EXPECT_EQ(Fresh->Protocol.GetHeciInterfaceName(&Fresh->Protocol, 5, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace host
