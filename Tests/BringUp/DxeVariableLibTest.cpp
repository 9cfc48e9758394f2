// Variable access inside SMM (the SMM variable protocol, also when it arrives after the
// constructor) and outside SMM (runtime services, the exit-boot-services flag).
#include <gtest/gtest.h>

#include "Entry/BootSupport.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"

namespace host {
namespace {

const EFI_GUID kVendor = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// Five bytes long, which the growth case below counts on: it stores one byte more than this.
const std::vector<uint8_t> kData = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};

struct VariableAccess : ::testing::Test {
  // The platform with the constructors run, inside or outside SMM, with or without the
  // SMM variable protocol at that moment.
  void Load(bool InSmm, bool SmmVariablePresent = true) {
    PlatformDescription D;
    D.SmmVariable = SmmVariablePresent ? ProtocolPresence::AtLoad : ProtocolPresence::Absent;
    P = std::make_unique<BuiltPlatform>(D);
    // Set before RunConstructors because the library settles in its constructor whether it works
    // through SMM or through boot and runtime services. Flipping the flag later would leave it on
    // the first choice.
    P->Platform.Services.InSmm = InSmm;
    P->Platform.Variables.Put("Probe", kVendor, 7, kData);
    P->Loader.RunConstructors();
  }
  EFI_STATUS Read(std::vector<uint8_t> *Out = nullptr, void **Buffer = nullptr) {
    // Both start empty, so a caller that gets an error status finds its Buffer null unless the
    // library wrote to it.
    UINTN Size = 0;
    VOID *Data = nullptr;
    EFI_STATUS Status = CommonReadVariable(u"Probe", &kVendor, &Size, &Data);
    if (!EFI_ERROR(Status) && Out != nullptr) {
      // Copies the bytes out but does not free the library's buffer. Only a test that passes
      // Buffer can hand it back with CommonFreeVariable.
      Out->assign((uint8_t *)Data, (uint8_t *)Data + Size);
    }
    if (Buffer != nullptr) {
      *Buffer = Data;
    }
    return Status;
  }
  std::unique_ptr<BuiltPlatform> P;
};

TEST_F(VariableAccess, InSmmReadsIntoSmmPoolAndWrites) {
  Load(true);
  std::vector<uint8_t> Data;
  void *Buffer = nullptr;
  ASSERT_EQ(Read(&Data, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Data, kData);
  // An ASSERT, since at() on the next line would throw for a pointer that is not an SMM block.
  ASSERT_EQ(P->Platform.Services.SmmBlocks().count(Buffer), 1u);
  EXPECT_EQ(P->Platform.Services.SmmBlocks().at(Buffer).Type, EfiRuntimeServicesData);
  CommonFreeVariable(Buffer);
  // The block is gone and no invalid free was counted, which together show that the buffer went
  // back to the pool it came from.
  EXPECT_EQ(P->Platform.Services.SmmBlocks().count(Buffer), 0u);
  EXPECT_EQ(P->Platform.Services.SmmPool.InvalidFrees, 0u);

  // Two bytes replace five, so the comparison below also fails if a tail of the old value survives
  // the write.
  UINT8 New[] = {7, 7};
  EXPECT_EQ(CommonSetVariable(u"Probe", &kVendor, 7, sizeof(New), New), EFI_SUCCESS);
  EXPECT_EQ(P->Platform.Variables.Find("Probe", kVendor)->Data, (std::vector<uint8_t>{7, 7}));
}

TEST_F(VariableAccess, ErrorsOfTheRead) {
  Load(true);
  UINTN Size = 0;
  VOID *Data = nullptr;
  EXPECT_EQ(CommonReadVariable(u"Probe", &kVendor, nullptr, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CommonReadVariable(u"Probe", &kVendor, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CommonReadVariable(u"Missing", &kVendor, &Size, &Data), EFI_NOT_FOUND);
  // The failed lookup must leave the caller's pointer null, so there is no buffer to free on this
  // path.
  EXPECT_EQ(Data, nullptr);

  // Count = 1 limits the rule to a single refusal. The variable exists, so the read gets past its
  // size query and fails only when it asks for the buffer.
  PoolFailureRule Next;  // the next SMM allocation fails
  Next.Count = 1;
  P->Platform.Services.AddPoolFailure(P->Platform.Services.SmmPool, Next, P->Faults, "pool.failure[0]");
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(P->Faults.Fired().size(), 1u) << "one allocation asked for and refused";

  // The size query fails: nothing is allocated.
  P->Platform.Variables.FailGet = EFI_DEVICE_ERROR;
  // Taken after the earlier failures, so the comparison covers this read alone.
  size_t Blocks = P->Platform.Services.SmmBlocks().size();
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(P->Platform.Services.SmmBlocks().size(), Blocks);
}

// The read itself fails after the size query succeeded: the variable grew in between,
// or the store failed. Wraps the SMM variable protocol's GetVariable to do either on
// the second call.
EFI_GET_VARIABLE gStoreGet = nullptr;
// Points into the platform of the current round. Load replaces that platform, so this and
// gStoreGet have to be taken again after each Load.
host::VariableStore *gStore = nullptr;
EFI_STATUS gSecondGet = EFI_SUCCESS;  // EFI_BUFFER_TOO_SMALL: the variable grows instead
// One read makes two calls: the first asks for the size, the second fetches the data. The count
// must be back at 0 before each read, or the hook misses the second call.
int gGets = 0;
EFI_STATUS EFIAPI SecondGetFails(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (++gGets == 2) {
    if (gSecondGet != EFI_BUFFER_TOO_SMALL) {
      return gSecondGet;
    }
    // Puts 6 bytes where the size query saw 5. The forwarded call below then meets a buffer of 5
    // and gives EFI_BUFFER_TOO_SMALL by itself, so the growth case uses the store's real answer.
    gStore->Put("Probe", kVendor, 7, std::vector<uint8_t>(kData.size() + 1, 0x55));
  }
  return gStoreGet(Name, Vendor, Attributes, DataSize, Data);
}

TEST_F(VariableAccess, AFailedReadAfterTheSizeQueryReturnsItsErrorAndFreesTheBuffer) {
  for (EFI_STATUS Second : {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(Second == EFI_BUFFER_TOO_SMALL ? "the variable grew" : "the store failed");
    Load(true);
    // Saved before the slot is overwritten. In the other order gStoreGet would be the hook itself,
    // and its forwarding call would never end.
    gStoreGet = P->Platform.Services.SmmVariable.SmmGetVariable;
    gStore = &P->Platform.Variables;
    gSecondGet = Second;
    gGets = 0;
    P->Platform.Services.SmmVariable.SmmGetVariable = SecondGetFails;
    size_t Blocks = P->Platform.Services.SmmBlocks().size();
    uint64_t Allocations = P->Platform.Services.SmmPool.Allocations;
    // Marker values: the size is one no read here yields, and the pointer is a valid address that
    // is no pool block. Any write to either output on the failing path shows up in the checks
    // below.
    UINTN Size = 0x1234;
    VOID *Data = &Size;

    EXPECT_EQ(CommonReadVariable(u"Probe", &kVendor, &Size, &Data), Second);
    EXPECT_EQ(gGets, 2);
    EXPECT_EQ(Size, 0x1234u);
    EXPECT_EQ(Data, &Size);
    // One more allocation, yet the same number of live blocks: the buffer was obtained and then
    // released by the library, not left for the caller.
    EXPECT_EQ(P->Platform.Services.SmmPool.Allocations, Allocations + 1);
    EXPECT_EQ(P->Platform.Services.SmmBlocks().size(), Blocks);
    P->Platform.Services.SmmVariable.SmmGetVariable = gStoreGet;
  }
}

TEST_F(VariableAccess, BeforeTheSmmVariableProtocolExistsThenFoundByTheNotification) {
  Load(true, false);
  EXPECT_EQ(Read(), EFI_UNSUPPORTED);
  EXPECT_EQ(CommonSetVariable(u"Probe", &kVendor, 7, kData.size(), (VOID *)kData.data()), EFI_UNSUPPORTED);

  // No constructor runs again here. The installation alone must fire the notification that the
  // constructor registered, and the next read already goes through.
  ASSERT_EQ(P->Platform.Services.InstallSmmVariable(), EFI_SUCCESS);

  std::vector<uint8_t> Data;
  EXPECT_EQ(Read(&Data), EFI_SUCCESS);
  EXPECT_EQ(Data, kData);
}

TEST_F(VariableAccess, TheDestructorCancelsTheNotification) {
  Load(true, false);
  DxeVariableLibDestructor(nullptr, nullptr);
  // The installation still succeeds, but with the notification cancelled the library never learns
  // of the protocol, so the read stays unsupported.
  ASSERT_EQ(P->Platform.Services.InstallSmmVariable(), EFI_SUCCESS);
  EXPECT_EQ(Read(), EFI_UNSUPPORTED);
}

TEST_F(VariableAccess, OutsideSmmThroughRuntimeServicesUntilBootServicesEnd) {
  Load(false);
  // The one event left open by the constructors; the destructor at the end has to bring this count
  // to 0.
  EXPECT_EQ(P->Platform.Services.OpenEventCount(), 1u);
  std::vector<uint8_t> Data;
  void *Buffer = nullptr;
  ASSERT_EQ(Read(&Data, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Data, kData);
  ASSERT_EQ(P->Platform.Services.BootBlocks().count(Buffer), 1u);
  // Boot-services data here, where the SMM path hands out runtime-services data.
  EXPECT_EQ(P->Platform.Services.BootBlocks().at(Buffer).Type, EfiBootServicesData);
  CommonFreeVariable(Buffer);
  EXPECT_EQ(P->Platform.Services.BootBlocks().count(Buffer), 0u);
  EXPECT_EQ(P->Platform.Services.SmmPool.InvalidFrees, 0u);
  UINT8 New[] = {9};
  EXPECT_EQ(CommonSetVariable(u"Probe", &kVendor, 7, sizeof(New), New), EFI_SUCCESS);
  EXPECT_EQ(P->Platform.Variables.Find("Probe", kVendor)->Data, (std::vector<uint8_t>{9}));

  // After ExitBootServices the read asks neither the variable service nor the pool.
  P->Platform.Services.ExitBootServices();
  // Sampled after the exit, so an unchanged count proves that the read stopped before the variable
  // service. The error is the library's own answer, and the zero calls after exit show that no
  // pool was asked.
  uint64_t Gets = P->Platform.Variables.GetCount;
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(P->Platform.Variables.GetCount, Gets);
  EXPECT_EQ(P->Platform.Services.BootServicesCallsAfterExit, 0u);

  DxeVariableLibDestructor(nullptr, nullptr);
  EXPECT_EQ(P->Platform.Services.OpenEventCount(), 0u);
}

}  // namespace
}  // namespace host
