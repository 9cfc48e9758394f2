// Soak: one boot, then a long run of mixed requests through one transport (every
// command the simulated BMC knows, unknown ones, random request sizes and answer
// lengths up to the limits, random response capacities, bridged requests and the HECI
// route) while faults are injected at random with a fixed seed. Each result is
// checked against what the BMC answered: a twin of the BMC, fed every request the
// real one gets at the same virtual moment, says what that answer was. The run ends
// with the SMM pool as the boot left it.
//
// The count is bounded (IPMI_SOAK_REQUESTS, default 1500 per transport); the million
// of scripts/bench.sh:
//   IPMI_SOAK_REQUESTS=1000000 build/default/Tests/SoakTest
// Each transport prints one "soak" line: requests, mismatches, pool bytes after the
// boot and at the end, the longest request in virtual time, the real time.
// IPMI_SOAK_SEED changes the seed (default 20261222).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Simulator/PlatformDescription.h"

namespace host {
namespace {

uint64_t EnvOr(const char *Name, uint64_t Default) {
  const char *Text = std::getenv(Name);
  return (Text != nullptr && *Text != 0) ? std::strtoull(Text, nullptr, 0) : Default;
}

constexpr uint8_t kController = 0x2C;
constexpr uint8_t kAbsentController = 0x40;
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// What one call may be: a direct request through slot 0, a bridged one through slot 9,
// one through the HECI route in slot 10.
enum class Route { Direct, Bridged, Heci };

// How an injected fault bears on the answer.
enum class Fault {
  None,        // the result must follow from the BMC's answer exactly
  Recoverable, // an error status is allowed; a success must carry the BMC's answer
  Corrupting,  // the wire carried a damaged answer: any defined status, no data check
};

struct Request {
  Route Via = Route::Direct;
  uint8_t NetFn = 0;
  uint8_t Command = 0;
  std::vector<uint8_t> Data;
  uint8_t Capacity = 0;
  uint8_t Target = kController;  // bridged only
};

class Soak : public ::testing::TestWithParam<InterfaceKind> {
 protected:
  void SetUp() override {
    Seed_ = EnvOr("IPMI_SOAK_SEED", 20261222) + static_cast<uint64_t>(GetParam());
    Random_.seed(Seed_);

    PlatformDescription D;
    switch (GetParam()) {
      case InterfaceKind::Kcs:
        D.Interfaces = {KcsAt(0xCA2)};
        D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_KCS, 0xCA2, 1)};
        break;
      case InterfaceKind::Bt:
        D.Interfaces = {BtAt(0xE4)};
        D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_BT, 0xE4, 0)};
        break;
      case InterfaceKind::Smic:
        D.Interfaces = {SmicAt(0xCA9)};
        D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_SMIC, 0xCA9, 0)};
        break;
      case InterfaceKind::Ssif:
        D.Interfaces = {SsifAt(0x12)};
        D.HandOver.Entries = {SmmCandidate(IPMI_INTERFACE_TYPE_SSIF, 0, 0)};
        break;
    }
    D.Bmcs[0].Controllers = {IpmbController{kController, SimulatedBmc::DefaultDeviceId()}};
    D.FixedAtBuild.HeciRouteSupport = TRUE;
    D.HandOver.Data.HeciRoute = 1;
    D.Heci = ProtocolArrival::AtLoad;
    D.SelTimeSyncMode = 1;
    P_ = std::make_unique<BuiltPlatform>(D);
    // Time-outs of injected faults cost little real time on a warping clock.
    P_->Platform.Clock.WarpEnabled = true;
    // Nobody reads the SMBus log here, and SSIF's polls would fill it.
    P_->Smbus.KeepLog = false;

    // The twin starts as the BMC does and sees every request at the same moment.
    Twin_ = std::make_unique<SimulatedBmc>(P_->Platform.Clock);
    Twin_->Controllers = P_->Bmcs[0]->Controllers;
    P_->Bmcs[0]->OnRequest = [this](const IpmiMessage &M) {
      Twin_->Faults = P_->Bmcs[0]->Faults;
      Answers_.push_back(Twin_->Handle(M));
    };

    ASSERT_EQ(P_->Boot(), EFI_SUCCESS);
    This_ = P_->Protocol();
    ASSERT_NE(This_, nullptr);
  }

  // ---- the request mix ----

  uint32_t Pick(uint32_t Below) { return std::uniform_int_distribution<uint32_t>(0, Below - 1)(Random_); }
  std::vector<uint8_t> Bytes(size_t Count) {
    std::vector<uint8_t> Out(Count);
    for (uint8_t &B : Out) {
      B = static_cast<uint8_t>(Pick(256));
    }
    return Out;
  }

  Request NextRequest() {
    Request R;
    R.Capacity = Pick(4) == 0 ? static_cast<uint8_t>(Pick(40)) : 255;
    const uint32_t Kind = Pick(20);
    if (Kind == 0) {
      R.Via = Route::Bridged;
      R.Target = Pick(8) == 0 ? kAbsentController : kController;
      R.NetFn = ipmi::NetFnApp;
      R.Command = ipmi::CmdGetDeviceId;
      return R;
    }
    if (Kind == 1) {
      R.Via = Route::Heci;
    }
    struct Known {
      uint8_t NetFn, Command, Length;
    };
    static constexpr Known kKnown[] = {
        {ipmi::NetFnApp, ipmi::CmdGetDeviceId, 0},         {ipmi::NetFnApp, ipmi::CmdGetSelfTestResults, 0},
        {ipmi::NetFnApp, ipmi::CmdSetAcpiPowerState, 2},   {ipmi::NetFnApp, ipmi::CmdGetAcpiPowerState, 0},
        {ipmi::NetFnApp, ipmi::CmdClearMessageFlags, 1},   {ipmi::NetFnApp, ipmi::CmdGetMessageFlags, 0},
        {ipmi::NetFnApp, ipmi::CmdGetMessage, 0},          {ipmi::NetFnStorage, ipmi::CmdGetSelTime, 0},
        {ipmi::NetFnStorage, ipmi::CmdSetSelTime, 4},      {ipmi::NetFnStorage, ipmi::CmdGetSelTimeUtcOffset, 0},
        {ipmi::NetFnStorage, ipmi::CmdSetSelTimeUtcOffset, 2}};
    if (Kind < 14) {
      const Known &K = kKnown[Pick(std::size(kKnown))];
      R.NetFn = K.NetFn;
      R.Command = K.Command;
      R.Data = Bytes(K.Length);
    } else {
      // Any command with any data length up to the slot's limit.
      R.NetFn = static_cast<uint8_t>(Pick(0x40));
      R.Command = static_cast<uint8_t>(Pick(256));
      R.Data = Bytes(Pick(4) == 0 ? Pick(256) : Pick(40));
    }
    return R;
  }

  // The longest answer (completion code and data) the route carries whole.
  size_t LongestAnswer(Route Via) const {
    if (Via == Route::Heci) {
      return 252;
    }
    switch (GetParam()) {
      case InterfaceKind::Kcs:
      case InterfaceKind::Smic:
        return 255;
      case InterfaceKind::Bt:    // the length byte counts NetFn/LUN, sequence and command too
      case InterfaceKind::Ssif:  // reassembly stops at the response buffer
        return 252;
    }
    return 0;
  }

  // Sets a fault for the next call; the caller clears it afterwards.
  Fault InjectFault(Route Via) {
    BmcFaults &Bmc = P_->Bmcs[0]->Faults;
    switch (Pick(16)) {
      case 0:
        Bmc.CompletionCodeFor[static_cast<uint16_t>(ipmi::NetFnApp << 8 | ipmi::CmdGetDeviceId)] = 0xC0;
        Bmc.CompletionCodeFor[static_cast<uint16_t>(ipmi::NetFnStorage << 8 | ipmi::CmdGetSelTime)] = 0xFF;
        return Fault::None;
      case 1:
        Bmc.WrongNetFn = 0x0D;
        return Fault::None;
      case 2:
        // Answers of every length up to the limit and past it (0 would be no answer
        // at all); one the route cannot carry whole is a damaged answer.
        Bmc.ResponseLength = 1 + Pick(255);
        return *Bmc.ResponseLength <= LongestAnswer(Via) ? Fault::None : Fault::Corrupting;
      case 3:
        Bmc.ResponseLength = 0;  // the BMC stays silent: the request times out
        return Fault::Recoverable;
      case 4:
        return InjectInterfaceFault();
      case 5:
        return InjectInterfaceFault();
      default:
        return Fault::None;
    }
  }

  Fault InjectInterfaceFault() {
    switch (GetParam()) {
      case InterfaceKind::Kcs: {
        KcsFaults &F = P_->Kcs[0]->Faults;
        F.ErrorTransfers = 1;
        switch (Pick(3)) {
          case 0:
            F.ErrorAtWriteByte = Pick(4);
            return Fault::Recoverable;
          case 1:
            F.ErrorAtReadByte = Pick(4);
            return Fault::Recoverable;
          default:
            F.DropResponseByte = Pick(6);
            return Fault::Corrupting;
        }
      }
      case InterfaceKind::Bt: {
        BtFaults &F = P_->Bt[0]->Faults;
        switch (Pick(3)) {
          case 0:
            F.Sequence = 0xEE;
            return Fault::Recoverable;
          case 1:
            F.LengthByte = static_cast<uint8_t>(Pick(256));
            return Fault::Corrupting;
          default:
            F.DropByte = Pick(6);
            return Fault::Corrupting;
        }
      }
      case InterfaceKind::Smic: {
        SmicFaults &F = P_->Smic[0]->Faults;
        switch (Pick(3)) {
          case 0: {
            SmicErrorInjection E;
            E.InReadPhase = Pick(2) == 1;
            E.ByteIndex = Pick(4);
            E.Times = 1;
            F.ErrorAt = E;
            return Fault::Recoverable;
          }
          case 1:
            F.EndReadAt = Pick(6);
            return Fault::Corrupting;
          default:
            F.ExtraResponseBytes = 1 + Pick(4);
            return Fault::Corrupting;
        }
      }
      case InterfaceKind::Ssif: {
        switch (Pick(3)) {
          case 0: {
            SmbusFaultRule Rule;
            Rule.Fault = Pick(2) == 0 ? SmbusFault::Nack : SmbusFault::CrcError;
            Rule.Skip = Pick(3);
            Rule.Count = 1;
            P_->Smbus.Faults = {Rule};
            return Fault::Recoverable;
          }
          case 1:
            P_->Ssif[0]->Faults.ShortStartBlocks = 1;
            return Fault::Recoverable;
          default:
            P_->Ssif[0]->Faults.NackWrites = 1;
            return Fault::Recoverable;
        }
      }
    }
    return Fault::None;
  }

  void ClearFaults() {
    P_->Bmcs[0]->Faults = BmcFaults{};
    for (auto &M : P_->Kcs) M->Faults = KcsFaults{};
    for (auto &M : P_->Bt) M->Faults = BtFaults{};
    for (auto &M : P_->Smic) M->Faults = SmicFaults{};
    for (auto &M : P_->Ssif) M->Faults = SsifFaults{};
    P_->Smbus.Faults.clear();
  }

  // ---- one call and its check ----

  // The answer the BMC gave to the last request it saw (none when it saw none).
  std::optional<IpmiMessage> LastAnswer(size_t Before) const {
    if (Answers_.size() == Before) {
      return std::nullopt;
    }
    return Answers_.back();
  }

  void RunOne(const Request &R, Fault F, uint64_t Index) {
    std::vector<uint8_t> Buffer(256 + kGuard, kGuardByte);
    UINT8 Size = R.Capacity;
    const size_t Before = Answers_.size();
    UINT8 *Data = R.Data.empty() ? nullptr : const_cast<UINT8 *>(R.Data.data());
    const UINT16 NetFnLunCmd = static_cast<UINT16>((R.Command << 8) | (R.NetFn << 2));
    EFI_STATUS Status = EFI_NOT_STARTED;
    switch (R.Via) {
      case Route::Direct:
        Status = This_->ExecuteIpmiCmd(This_, NetFnLunCmd, Data, (UINT8)R.Data.size(), Buffer.data(), &Size, nullptr);
        break;
      case Route::Heci:
        Status =
            This_->HeciExecuteIpmiCmd(This_, NetFnLunCmd, Data, (UINT8)R.Data.size(), Buffer.data(), &Size, nullptr);
        break;
      case Route::Bridged:
        Status = This_->SendBridgedIpmiCmd(This_, 0, R.Target, NetFnLunCmd, Data, (UINT8)R.Data.size(),
                                           Buffer.data(), &Size);
        break;
    }
    char Text[160];
    std::snprintf(Text, sizeof(Text), "request %llu (seed %llu): route %d NetFn %02x command %02x, %zu data bytes, capacity %u, status %s",
                  (unsigned long long)Index, (unsigned long long)Seed_, static_cast<int>(R.Via), R.NetFn, R.Command,
                  R.Data.size(), unsigned{R.Capacity}, StatusName(Status).c_str());
    const std::string Where = Text;

    // Nothing past the caller's buffer is ever written.
    const size_t Reach = R.Via == Route::Bridged ? 256 : R.Capacity;
    for (size_t I = Reach; I < Buffer.size(); I++) {
      ASSERT_EQ(Buffer[I], kGuardByte) << Where << ": byte " << I << " past the capacity was written";
    }
    Stats_[Status]++;

    if (R.Via == Route::Bridged) {
      CheckBridged(R, Status, Buffer, Size, F, Before, Where);
      return;
    }
    const std::optional<IpmiMessage> Answer = LastAnswer(Before);
    if (F == Fault::Corrupting) {
      return;
    }
    if (!Answer) {
      // The BMC never saw it: only a refused request or an injected fault explains that.
      if (F == Fault::None) {
        ASSERT_TRUE(EFI_ERROR(Status)) << Where << ": success without an answer";
        ASSERT_TRUE(Status == EFI_INVALID_PARAMETER || Status == EFI_BAD_BUFFER_SIZE ||
                    Status == EFI_BUFFER_TOO_SMALL)
            << Where << ": " << Status;
      }
      return;
    }
    if (F == Fault::Recoverable && EFI_ERROR(Status) && Status != EFI_LOAD_ERROR && Status != EFI_NO_MAPPING &&
        Status != EFI_BUFFER_TOO_SMALL) {
      return;  // the fault got through as an error: allowed
    }
    ExpectFromAnswer(R, *Answer, Status, Buffer, Size, Where);
  }

  // The status and bytes that the answer calls for. Slot 0 applies the capacity rule
  // first, then the completion-code rule and the NetFn check; the HECI route applies
  // the completion-code rule after the capacity rule whatever that gave (unless the
  // caller's buffer has no room for even that byte), and takes a reply of any NetFn.
  void ExpectFromAnswer(const Request &R, const IpmiMessage &Answer, EFI_STATUS Status,
                        const std::vector<uint8_t> &Buffer, UINT8 Size, const std::string &Where) {
    if (Answer.Data.empty()) {
      // No completion code came back (a BT frame of length 3 carries none): an error,
      // or a success that claims no bytes.
      ASSERT_TRUE(EFI_ERROR(Status) || Size == 0) << Where << ": bytes out of an answer without any";
      EmptyAnswers_++;
      return;
    }
    const uint8_t Code = Answer.Data[0];
    const bool TooLong = Answer.Data.size() > R.Capacity;
    const bool Heci = R.Via == Route::Heci;
    if (TooLong && !(Heci && Code != 0 && R.Capacity != 0)) {
      ASSERT_EQ(Status, EFI_BUFFER_TOO_SMALL) << Where << ": answer of " << Answer.Data.size() << " bytes";
      return;
    }
    if (Code != 0) {
      ASSERT_EQ(Status, EFI_LOAD_ERROR) << Where << ": completion code " << int{Code};
      ASSERT_EQ(Size, 1) << Where;
      ASSERT_EQ(Buffer[0], Code) << Where;
      return;
    }
    if (!Heci && Answer.NetFn != (R.NetFn | 1)) {
      ASSERT_EQ(Status, EFI_NO_MAPPING) << Where << ": answer NetFn " << int{Answer.NetFn};
      return;
    }
    ASSERT_EQ(Status, EFI_SUCCESS) << Where;
    ASSERT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + Size), Answer.Data) << Where;
  }

  void CheckBridged(const Request &R, EFI_STATUS Status, const std::vector<uint8_t> &Buffer, UINT8 Size, Fault F,
                    size_t Before, const std::string &Where) {
    if (R.Target == kAbsentController && F == Fault::None) {
      ASSERT_TRUE(EFI_ERROR(Status)) << Where << ": nobody at that address answered";
    }
    if (Status != EFI_SUCCESS || F == Fault::Corrupting) {
      return;
    }
    // The bridged answer is the body of the IPMB response that Get Message returned:
    // past its completion code, the channel byte and the five header bytes (NetFn/LUN,
    // checksum, rsSA, sequence, command; rqSA is left off).
    const std::optional<IpmiMessage> Answer = LastAnswer(Before);
    ASSERT_TRUE(Answer.has_value()) << Where;
    ASSERT_EQ(Answer->Command, ipmi::CmdGetMessage) << Where;
    ASSERT_GT(Answer->Data.size(), 7u) << Where;
    ASSERT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + Size),
              std::vector<uint8_t>(Answer->Data.begin() + 7, Answer->Data.end()))
        << Where;
  }

  // A clean Get Device ID after a fault: the interface has recovered.
  void ExpectHealthy(uint64_t Index) {
    std::vector<uint8_t> Buffer(256 + kGuard, kGuardByte);
    UINT8 Size = 255;
    const size_t Before = Answers_.size();
    const EFI_STATUS Status = This_->ExecuteIpmiCmd(This_, 0x0118, nullptr, 0, Buffer.data(), &Size, nullptr);
    const std::optional<IpmiMessage> Answer = LastAnswer(Before);
    ASSERT_EQ(Status, EFI_SUCCESS) << "the request after request " << Index << " (seed " << Seed_ << ")";
    ASSERT_TRUE(Answer.has_value());
    ASSERT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + Size), Answer->Data);
  }

  uint64_t Seed_ = 0;
  std::mt19937_64 Random_;
  std::unique_ptr<BuiltPlatform> P_;
  std::unique_ptr<SimulatedBmc> Twin_;
  std::vector<IpmiMessage> Answers_;
  IPMI_INTERFACE_PROTOCOL *This_ = nullptr;
  std::map<EFI_STATUS, uint64_t> Stats_;
  uint64_t EmptyAnswers_ = 0;
};

TEST_P(Soak, MixedRequestsWithFaultsMatchTheBmcAndLeakNothing) {
  const PoolAccounting AfterBoot = P_->Platform.Services.SmmPool;
  const size_t BlocksAfterBoot = P_->Platform.Services.SmmBlocks().size();
  const uint64_t Count = EnvOr("IPMI_SOAK_REQUESTS", 1500);
  uint64_t Faults = 0;
  uint64_t Longest = 0;
  const auto RealStart = std::chrono::steady_clock::now();

  for (uint64_t Index = 0; Index < Count; Index++) {
    const Request R = NextRequest();
    const Fault F = InjectFault(R.Via);
    const bool Faulted = F != Fault::None || P_->Bmcs[0]->Faults.ResponseLength.has_value() ||
                         P_->Bmcs[0]->Faults.WrongNetFn.has_value() || !P_->Bmcs[0]->Faults.CompletionCodeFor.empty();
    Faults += Faulted ? 1 : 0;
    const uint64_t Start = P_->Platform.Clock.NowNs();
    RunOne(R, F, Index);
    // Bounded: four attempts of the 5 s budget, three times over for a bridged
    // request, and its one-second attention wait.
    const uint64_t Spent = P_->Platform.Clock.NowNs() - Start;
    Longest = std::max(Longest, Spent);
    ASSERT_LE(Spent, 61000000000ULL) << "request " << Index << " (seed " << Seed_ << ")";
    ClearFaults();
    if (HasFatalFailure()) {
      return;
    }
    if (F != Fault::None) {
      ExpectHealthy(Index);
      if (HasFatalFailure()) {
        return;
      }
    }
    if ((Index & 0xFF) == 0) {
      // Bounded memory for long runs: what the models and the listener keep.
      P_->Platform.StatusCodes.Clear();
      P_->Bmcs[0]->Requests.clear();
      Twin_->Requests.clear();
      if (P_->Heci) {
        P_->Heci->Calls.clear();
      }
      Answers_.clear();
    }
  }

  // The pool holds what the boot left there, and nothing was freed twice or lost.
  const PoolAccounting &Now = P_->Platform.Services.SmmPool;
  EXPECT_EQ(Now.BytesInUse, AfterBoot.BytesInUse);
  EXPECT_EQ(P_->Platform.Services.SmmBlocks().size(), BlocksAfterBoot);
  EXPECT_EQ(Now.InvalidFrees, AfterBoot.InvalidFrees);
  EXPECT_EQ(Now.Allocations - AfterBoot.Allocations, Now.Frees - AfterBoot.Frees);
  EXPECT_GT(Faults, Count / 10);
  EXPECT_GT(Stats_[EFI_SUCCESS], Count / 4);
  std::string Summary;
  for (const auto &[Status, Times] : Stats_) {
    Summary += StatusName(Status) + "=" + std::to_string(Times) + " ";
  }
  const double RealSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - RealStart).count();
  std::printf("soak %s: %llu requests, %s mismatches, pool %llu bytes after the boot and %llu at the end, "
              "longest request %.3f virtual s, %.1f real s\n",
              ::testing::UnitTest::GetInstance()->current_test_info()->name(), (unsigned long long)Count,
              HasFailure() ? "some" : "0", (unsigned long long)AfterBoot.BytesInUse,
              (unsigned long long)Now.BytesInUse, Longest / 1e9, RealSeconds);
  RecordProperty("Statuses", Summary);
  RecordProperty("AnswersWithoutCompletionCode", std::to_string(EmptyAnswers_));
  RecordProperty("VirtualSeconds", std::to_string(P_->Platform.Clock.NowNs() / 1000000000ULL));
}

std::string TransportName(const ::testing::TestParamInfo<InterfaceKind> &Info) {
  static const char *const kNames[] = {"Kcs", "Bt", "Smic", "Ssif"};
  return kNames[static_cast<int>(Info.param)];
}

INSTANTIATE_TEST_SUITE_P(Transports, Soak,
                         ::testing::Values(InterfaceKind::Kcs, InterfaceKind::Bt, InterfaceKind::Smic,
                                           InterfaceKind::Ssif),
                         TransportName);

}  // namespace
}  // namespace host
