// The firmware service tables through their C function pointers, as the driver calls
// them: pools with accounting and injected failures, events and exit-boot-services,
// configuration tables, SMM Base2, the SMM protocol services and the variable services.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/HostPlatform.h"
#include "Support/PlatformFixture.h"
#include "Protocol/SmmBase2.h"
#include "Protocol/SmmVariable.h"
#include "Support/RowName.h"

namespace host {
namespace {

const EFI_GUID kTable = {0xdba6a7e3, 0xbb57, 0x4be7, {0x8a, 0xf8, 0xd5, 0x78, 0xdb, 0x7e, 0x56, 0x87}};
const EFI_GUID kOtherTable = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kVendor = {0xfbc11d3f, 0x3a3b, 0x4a6f, {0xad, 0xec, 0x3d, 0x98, 0x18, 0x20, 0xb7, 0x89}};
// These stay non-const because LocateProtocol takes a pointer to a plain EFI_GUID. The tests copy
// kTable, kOtherTable and kVendor into locals for the same kind of call.
EFI_GUID gSmmBase2Guid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID gSmmVariableGuid = EFI_SMM_VARIABLE_PROTOCOL_GUID;
EFI_GUID gExitBootServices = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;

// A built platform whose service tables hold only what every platform has: no
// TSC-frequency table, no status-code protocol, no debug configuration variable.
PlatformDescription BareServices() {
  PlatformDescription D = FixtureDescription();
  D.TscFrequencyTablePublished = false;
  D.SmmStatusCode = ProtocolPresence::Absent;
  D.DebugMessagePreset.reset();
  return D;
}

// gtest builds a new fixture object for each test, so a protocol removed, a failure armed or boot
// services ended in one test cannot leak into the next. Built must stay the first member: P and S
// are references into it, and members are initialised in declaration order.
class FirmwareServicesTest : public testing::Test {
 protected:
  BuiltPlatform Built{BareServices()};
  HostPlatform &P = Built.Platform;
  FirmwareServices &S = P.Services;
};

// Pool failure rules, for the SMM and the boot-services pool alike: the fault
// scheduler decides which requests fail, and records each as a firing.
struct PoolCase {
  const char *Shows;
  // Position of the first failing request, counted from 1 among the requests the rule covers. From
  // 3 with Count 1 lets two through, fails the third and lets the fourth through.
  uint64_t From;               // 0: no rule
  uint64_t Count;              // UINT64_MAX: no limit
  bool CodeOnly;               // only the pool's code type counts
  // The length of this list is also the number of requests made. Even indexes ask for the data
  // type, odd ones for the code type.
  std::vector<bool> Succeeds;  // outcome of successive 16-byte requests (runtime data, boot data in turn)
};

class PoolFailure : public testing::TestWithParam<PoolCase> {};

// Each row runs once per pool on the same platform. Nothing is freed, so the expected counters
// follow from the number of successes alone.
TEST_P(PoolFailure, FailsExactlyTheChosenRequests) {
  const PoolCase &C = GetParam();
  BuiltPlatform Built(BareServices());
  HostPlatform &P = Built.Platform;
  for (bool Smm : {true, false}) {
    PoolAccounting &Pool = Smm ? P.Services.SmmPool : P.Services.BootPool;
    // Unless CodeOnly sets a type, the rule keeps its default one, and the rows expect that to
    // cover data and code requests alike.
    PoolFailureRule Rule;
    Rule.From = C.From;
    Rule.Count = C.Count;
    if (C.CodeOnly) {
      // In the row OnlyCodeRequestsCountAndFail the requests run data, code, data, code, data.
      // Only requests 2 and 4 count, so From 2 picks request 4. Four requests succeed, leaving 64
      // bytes in use and one failure.
      Rule.Type = Smm ? EfiRuntimeServicesCode : EfiBootServicesCode;
    }
    // The fault log is shared by both passes, so the boot pass has to subtract the firings that
    // the SMM pass left behind.
    const size_t FiredBefore = Built.Faults.Fired().size();
    // With From 0 no rule is added at all, so the NoFault row shows the pool working without one.
    if (C.From != 0) {
      P.Services.AddPoolFailure(Pool, Rule, Built.Faults, Smm ? "smm" : "boot");
    }
    uint64_t Good = 0;
    for (size_t I = 0; I < C.Succeeds.size(); I++) {
      // Starting from a non-null address proves that the null seen after a failure was written by
      // the call and was not simply left there.
      void *Buffer = &Pool;
      // The SMM pool is asked for runtime types because it refuses boot-services types, as
      // SmmPoolAccountsPeakAndRefusesBadRequests shows.
      const EFI_MEMORY_TYPE Type = I % 2 == 0 ? (Smm ? EfiRuntimeServicesData : EfiBootServicesData)
                                              : (Smm ? EfiRuntimeServicesCode : EfiBootServicesCode);
      const EFI_STATUS Status = Smm ? P.Services.Smst.SmmAllocatePool(Type, 16, &Buffer)
                                    : P.Services.BootServices.AllocatePool(Type, 16, &Buffer);
      if (C.Succeeds[I]) {
        EXPECT_EQ(Status, EFI_SUCCESS) << "request " << I + 1;
        EXPECT_NE(Buffer, nullptr);
        Good++;
      } else {
        EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "request " << I + 1;
        EXPECT_EQ(Buffer, nullptr);
      }
    }
    EXPECT_EQ(Pool.Allocations, Good);
    EXPECT_EQ(Pool.FailedAllocations, C.Succeeds.size() - Good);
    EXPECT_EQ(Pool.BytesInUse, 16 * Good);
    // Each refused request must appear in the log exactly once, so a failure that the scheduler
    // did not record would show up here.
    EXPECT_EQ(Built.Faults.Fired().size() - FiredBefore, C.Succeeds.size() - Good);
  }
}

// Requests alternate between a data and a code type.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFailure,
    testing::Values(PoolCase{"NoFault", 0, UINT64_MAX, false, {true, true, true}},
                    PoolCase{"FirstFails", 1, 1, false, {false, true, true}},
                    PoolCase{"OnlyTheThirdFails", 3, 1, false, {true, true, false, true}},
                    PoolCase{"AllFail", 1, UINT64_MAX, false, {false, false}},
                    PoolCase{"TwoFromTheSecond", 2, 2, false, {true, false, false, true}},
                    PoolCase{"OnlyCodeRequestsCountAndFail", 2, 1, true, {true, true, true, false, true}}),
    host::RowName);

// The sizes are chosen to add up easily: 100 and 28 bytes give 128 in use. Freeing the first
// leaves 28, while the peak has to stay at 128.
TEST_F(FirmwareServicesTest, SmmPoolAccountsPeakAndRefusesBadRequests) {
  void *A = nullptr, *B = nullptr;
  ASSERT_EQ(S.Smst.SmmAllocatePool(EfiRuntimeServicesData, 100, &A), EFI_SUCCESS);
  ASSERT_EQ(S.Smst.SmmAllocatePool(EfiRuntimeServicesCode, 28, &B), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 8, 0u);
  EXPECT_EQ(S.SmmPool.BytesInUse, 128u);
  EXPECT_EQ(S.Smst.SmmFreePool(A), EFI_SUCCESS);
  EXPECT_EQ(S.SmmPool.BytesInUse, 28u);
  EXPECT_EQ(S.SmmPool.PeakBytesInUse, 128u);
  // The second free of A must be refused and counted without touching the books. The one block
  // still listed is B.
  EXPECT_EQ(S.Smst.SmmFreePool(A), EFI_INVALID_PARAMETER) << "double free";
  EXPECT_EQ(S.SmmPool.InvalidFrees, 1u);
  EXPECT_EQ(S.SmmBlocks().size(), 1u);

  // C starts out non-null, so the null check after the oversized request shows that a refused call
  // cleared it.
  void *C = &S;
  EXPECT_EQ(S.Smst.SmmAllocatePool(EfiBootServicesData, 8, &C), EFI_INVALID_PARAMETER) << "not an SMRAM type";
  EXPECT_EQ(S.Smst.SmmAllocatePool(EfiRuntimeServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // The largest possible size must be reported as lack of memory, not as a bad argument, and must
  // not wrap round into a small allocation.
  EXPECT_EQ(S.Smst.SmmAllocatePool(EfiRuntimeServicesData, ~UINTN{0}, &C), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(C, nullptr);
  // B is still live in the SMM pool here, so the refusal can only come from handing it to the
  // wrong pool.
  EXPECT_EQ(S.BootServices.FreePool(B), EFI_INVALID_PARAMETER) << "SMRAM block freed to the other pool";
  // Refused requests do not count as allocations: the total is still the two made at the top.
  EXPECT_EQ(S.SmmPool.Allocations, 2u);
}

// The signalled events are kept in signal order, which the per-test hit counter cannot show. The
// four slots match the four events the test creates, and the test resets the count before it
// starts.
EFI_EVENT gSignalled[4];
int gSignalCount;
// EFIAPI gives the function the calling convention that the firmware's notify pointer expects.
// Context must point to an int that outlives the event, as the callback adds one to it.
void EFIAPI CountSignal(EFI_EVENT Event, VOID *Context) {
  gSignalled[gSignalCount++] = Event;
  *static_cast<int *>(Context) += 1;
}

// Four events are created and two should fire. TPL_NOTIFY ranks above TPL_CALLBACK, so Notify
// comes first although it was created second. Closed is gone by then and Ungrouped belongs to no
// group.
TEST_F(FirmwareServicesTest, ExitBootServicesSignalsOpenGroupEventsOnceHighPriorityFirst) {
  gSignalCount = 0;
  int Hits = 0;
  EFI_EVENT Callback = nullptr, Notify = nullptr, Closed = nullptr, Ungrouped = nullptr;
  ASSERT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Hits, &gExitBootServices,
                                         &Callback),
            EFI_SUCCESS);
  ASSERT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountSignal, &Hits, &gExitBootServices,
                                         &Notify),
            EFI_SUCCESS);
  ASSERT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Hits, &gExitBootServices,
                                         &Closed),
            EFI_SUCCESS);
  ASSERT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Hits, nullptr, &Ungrouped),
            EFI_SUCCESS);
  ASSERT_EQ(S.BootServices.CloseEvent(Closed), EFI_SUCCESS);
  // Closing the same event again is refused, and the open count drops by one only, from four to
  // three.
  EXPECT_EQ(S.BootServices.CloseEvent(Closed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.OpenEventCount(), 3u);

  // The second call must signal nobody: Hits stays at 2, where a repeated signal would make it 4.
  S.ExitBootServices();
  S.ExitBootServices();
  EXPECT_EQ(Hits, 2);
  // This has to be an ASSERT, since the next lines read two recorded entries.
  ASSERT_EQ(gSignalCount, 2);
  EXPECT_EQ(gSignalled[0], Notify);
  EXPECT_EQ(gSignalled[1], Callback);
  EXPECT_TRUE(S.BootServicesEnded());

  // Once boot services have ended, a pool request is turned down with EFI_UNSUPPORTED and counted
  // as a late call.
  void *Buffer = nullptr;
  EXPECT_EQ(S.BootServices.AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(S.BootServicesCallsAfterExit, 1u);
}

// Each of the first three calls has a single defect: no notify function, a priority that is
// neither TPL_CALLBACK nor TPL_NOTIFY, and nowhere to store the event.
TEST_F(FirmwareServicesTest, CreateEventRefusesIncompleteRequests) {
  EFI_EVENT Event = nullptr;
  int Context = 0;
  EXPECT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, &Context, &gExitBootServices,
                                         &Event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, 31, CountSignal, &Context, &gExitBootServices, &Event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Context,
                                         &gExitBootServices, nullptr),
            EFI_INVALID_PARAMETER);
  // The request that follows is complete, so only this switch can make it fail, and the chosen
  // status has to come back unchanged. No half-made event may remain.
  S.FailCreateEvent = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(S.BootServices.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Context,
                                         &gExitBootServices, &Event),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Event, nullptr);
  EXPECT_EQ(S.OpenEventCount(), 0u);
}

TEST_F(FirmwareServicesTest, ConfigurationTablesInstallReplaceRemove) {
  UINT64 Frequency = 2400000000ULL, Other = 1;
  EFI_GUID Guid = kTable;
  // A null table pointer asks for removal, which is why an absent GUID gives EFI_NOT_FOUND here
  // and not a bad-argument status.
  EXPECT_EQ(S.BootServices.InstallConfigurationTable(&Guid, nullptr), EFI_NOT_FOUND) << "removing an absent table";
  ASSERT_EQ(S.BootServices.InstallConfigurationTable(&Guid, &Frequency), EFI_SUCCESS);
  EFI_GUID OtherGuid = kOtherTable;
  ASSERT_EQ(S.BootServices.InstallConfigurationTable(&OtherGuid, &Other), EFI_SUCCESS);
  // Entries keep the order in which they were installed, so kTable is expected at index 0.
  ASSERT_EQ(S.SystemTable.NumberOfTableEntries, 2u);
  EXPECT_TRUE(GuidsEqual(S.SystemTable.ConfigurationTable[0].VendorGuid, kTable));
  EXPECT_EQ(S.SystemTable.ConfigurationTable[0].VendorTable, &Frequency);
  EXPECT_EQ(S.FindConfigurationTable(kOtherTable), &Other);

  ASSERT_EQ(S.BootServices.InstallConfigurationTable(&Guid, &Other), EFI_SUCCESS);
  EXPECT_EQ(S.SystemTable.NumberOfTableEntries, 2u) << "the same GUID replaces its entry";
  EXPECT_EQ(S.FindConfigurationTable(kTable), &Other);

  ASSERT_EQ(S.BootServices.InstallConfigurationTable(&Guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(S.SystemTable.NumberOfTableEntries, 1u);
  EXPECT_FALSE(S.HasConfigurationTable(kTable));
  // Removal closes the gap: kOtherTable moves from index 1 to index 0, so code walking the first
  // NumberOfTableEntries entries meets no hole.
  EXPECT_TRUE(GuidsEqual(S.SystemTable.ConfigurationTable[0].VendorGuid, kOtherTable));

  S.FailConfigurationTableInstall = true;
  EXPECT_EQ(S.BootServices.InstallConfigurationTable(&Guid, &Frequency), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(S.HasConfigurationTable(kTable));
  // The failure switch is still on, yet the null GUID gives EFI_INVALID_PARAMETER, so the argument
  // check comes before the injected failure.
  EXPECT_EQ(S.BootServices.InstallConfigurationTable(nullptr, &Frequency), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareServicesTest, SmmBase2AnswersInSmmAndTheTable) {
  EFI_SMM_BASE2_PROTOCOL *Base2 = nullptr;
  ASSERT_EQ(S.BootServices.LocateProtocol(&gSmmBase2Guid, nullptr, reinterpret_cast<void **>(&Base2)), EFI_SUCCESS);
  // Set to the opposite of the expected answer, so that TRUE can only come from the call.
  BOOLEAN InSmram = FALSE;
  ASSERT_EQ(Base2->InSmm(Base2, &InSmram), EFI_SUCCESS);
  EXPECT_EQ(InSmram, TRUE);
  EFI_SMM_SYSTEM_TABLE2 *Smst = nullptr;
  ASSERT_EQ(Base2->GetSmstLocation(Base2, &Smst), EFI_SUCCESS);
  EXPECT_EQ(Smst, &S.Smst);

  // Outside SMM the question itself still succeeds and answers FALSE, whereas the request for the
  // system table is refused.
  S.InSmm = false;
  ASSERT_EQ(Base2->InSmm(Base2, &InSmram), EFI_SUCCESS);
  EXPECT_EQ(InSmram, FALSE);
  EXPECT_EQ(Base2->GetSmstLocation(Base2, &Smst), EFI_UNSUPPORTED);
  EXPECT_EQ(Base2->InSmm(Base2, nullptr), EFI_INVALID_PARAMETER);

  ASSERT_EQ(S.RemoveSmmBase2(), EFI_SUCCESS);
  void *Found = nullptr;
  EXPECT_EQ(S.BootServices.LocateProtocol(&gSmmBase2Guid, nullptr, &Found), EFI_NOT_FOUND);
}

EFI_SMM_VARIABLE_PROTOCOL *gFoundVariable;
// The notify signature has no context argument, so the callback reaches the platform through
// HostPlatform::Current() and leaves its result in a global. The test works only while the
// fixture's platform is the current one.
EFI_STATUS EFIAPI LocateVariableOnNotify(CONST EFI_GUID *, VOID *, EFI_HANDLE) {
  return HostPlatform::Current().Services.Smst.SmmLocateProtocol(&gSmmVariableGuid, nullptr,
                                                                  reinterpret_cast<void **>(&gFoundVariable));
}

TEST_F(FirmwareServicesTest, SmmVariableNotInstalledYetThenInstalledLaterReachesANotification) {
  // The platform starts with the protocol installed, so it is taken away first to play the part of
  // a variable driver that loads late.
  ASSERT_EQ(S.RemoveSmmVariable(), EFI_SUCCESS);
  void *Found = nullptr;
  EXPECT_EQ(S.Smst.SmmLocateProtocol(&gSmmVariableGuid, nullptr, &Found), EFI_NOT_FOUND);
  gFoundVariable = nullptr;
  void *Registration = nullptr;
  ASSERT_EQ(S.Smst.SmmRegisterProtocolNotify(&gSmmVariableGuid, LocateVariableOnNotify, &Registration), EFI_SUCCESS);
  // Registering alone must not run the callback, because there is no protocol to announce yet.
  EXPECT_EQ(gFoundVariable, nullptr);

  // The callback runs inside this call: the pointer is checked straight after it, with no separate
  // dispatch step.
  ASSERT_EQ(S.InstallSmmVariable(), EFI_SUCCESS);
  ASSERT_EQ(gFoundVariable, &S.SmmVariable);

  // The protocol reaches the platform's variable store.
  P.Variables.Put("IpmiMultiInterface", kVendor, 7, {1, 2, 3});
  CHAR16 Name[] = u"IpmiMultiInterface";
  EFI_GUID Vendor = kVendor;
  // A zero size with no buffer is the usual way to ask for the length. The call reports
  // EFI_BUFFER_TOO_SMALL and stores 3, which the next read then uses as its buffer size.
  UINTN Size = 0;
  EXPECT_EQ(gFoundVariable->SmmGetVariable(Name, &Vendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  UINT8 Data[4] = {};
  UINT32 Attributes = 0;
  ASSERT_EQ(gFoundVariable->SmmGetVariable(Name, &Vendor, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Data[2], 3);
  EXPECT_EQ(Attributes, 7u);
  Data[0] = 9;
  ASSERT_EQ(gFoundVariable->SmmSetVariable(Name, &Vendor, 7, 3, Data), EFI_SUCCESS);
  // Changing only the first byte and writing three back shows that the set call lands in the same
  // store that Put filled.
  EXPECT_EQ(P.Variables.Find("IpmiMultiInterface", kVendor)->Data[0], 9);
}

TEST_F(FirmwareServicesTest, SmmProtocolServicesRefuseBadArguments) {
  EFI_HANDLE Handle = nullptr;
  int Interface = 0;
  EXPECT_EQ(S.Smst.SmmInstallProtocolInterface(&Handle, nullptr, EFI_NATIVE_INTERFACE, &Interface),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, nullptr);
  // A null handle asks for a new one to be created. Interface is a bare int because the test only
  // needs an address and never calls through it.
  ASSERT_EQ(S.Smst.SmmInstallProtocolInterface(&Handle, &gSmmBase2Guid, EFI_NATIVE_INTERFACE, &Interface),
            EFI_SUCCESS);
  EXPECT_TRUE(S.SmmProtocols.IsInstalled(Handle, gSmmBase2Guid));
  // The boot database holds this GUID as well, under SMM Base2, so the question is put for this
  // particular handle.
  EXPECT_FALSE(S.BootProtocols.IsInstalled(Handle, gSmmBase2Guid)) << "the two databases are apart";
  EXPECT_EQ(S.Smst.SmmLocateProtocol(&gSmmBase2Guid, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareServicesTest, RuntimeVariableServicesReachTheStore) {
  CHAR16 Name[] = u"EFIDebug";
  EFI_GUID Vendor = kVendor;
  UINT32 Value = 0x12345678;
  ASSERT_EQ(S.RuntimeServices.SetVariable(Name, &Vendor, 7, sizeof(Value), &Value), EFI_SUCCESS);
  UINT32 Read = 0;
  UINTN Size = sizeof(Read);
  ASSERT_EQ(S.RuntimeServices.GetVariable(Name, &Vendor, nullptr, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, Value);
  // Detaching the store turns the same read that just succeeded into EFI_NOT_READY.
  S.Variables = nullptr;
  EXPECT_EQ(S.RuntimeServices.GetVariable(Name, &Vendor, nullptr, &Size, &Read), EFI_NOT_READY);
}

}  // namespace
}  // namespace host
