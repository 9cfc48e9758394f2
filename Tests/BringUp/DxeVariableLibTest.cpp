// Variable access inside SMM (the SMM variable protocol, also when it arrives after the
// constructor) and outside SMM (runtime services, the exit-boot-services flag).
#include <gtest/gtest.h>

#include "Entry/BootSupport.h"
#include "Library/DxeVariableLib/DxeVariableLib.h"

namespace host {
namespace {

const EFI_GUID kVendor = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const std::vector<uint8_t> kData = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};

struct VariableAccess : ::testing::Test {
  // The platform with the constructors run, inside or outside SMM, with or without the
  // SMM variable protocol at that moment.
  void Load(bool InSmm, bool SmmVariablePresent = true) {
    PlatformDescription D;
    D.SmmVariable = SmmVariablePresent ? ProtocolPresence::AtLoad : ProtocolPresence::Absent;
    P = std::make_unique<BuiltPlatform>(D);
    P->Platform.Services.InSmm = InSmm;
    P->Platform.Variables.Put("Probe", kVendor, 7, kData);
    P->Loader.RunConstructors();
  }
  EFI_STATUS Read(std::vector<uint8_t> *Out = nullptr, void **Buffer = nullptr) {
    UINTN Size = 0;
    VOID *Data = nullptr;
    EFI_STATUS Status = CommonReadVariable(u"Probe", &kVendor, &Size, &Data);
    if (!EFI_ERROR(Status) && Out != nullptr) {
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
  ASSERT_EQ(P->Platform.Services.SmmBlocks().count(Buffer), 1u);
  EXPECT_EQ(P->Platform.Services.SmmBlocks().at(Buffer).Type, EfiRuntimeServicesData);
  CommonFreeVariable(Buffer);
  EXPECT_EQ(P->Platform.Services.SmmBlocks().count(Buffer), 0u);
  EXPECT_EQ(P->Platform.Services.SmmPool.InvalidFrees, 0u);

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
  EXPECT_EQ(Data, nullptr);

  P->Platform.Services.SmmPool.FailAll = true;
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);
  P->Platform.Services.SmmPool.FailAll = false;

  // The second read fails: the buffer goes back to the pool.
  P->Platform.Variables.FailGet = EFI_DEVICE_ERROR;
  size_t Blocks = P->Platform.Services.SmmBlocks().size();
  EXPECT_EQ(Read(), EFI_DEVICE_ERROR);
  EXPECT_EQ(P->Platform.Services.SmmBlocks().size(), Blocks);
}

TEST_F(VariableAccess, BeforeTheSmmVariableProtocolExistsThenFoundByTheNotification) {
  Load(true, false);
  EXPECT_EQ(Read(), EFI_UNSUPPORTED);
  EXPECT_EQ(CommonSetVariable(u"Probe", &kVendor, 7, kData.size(), (VOID *)kData.data()), EFI_UNSUPPORTED);

  ASSERT_EQ(P->Platform.Services.InstallSmmVariable(), EFI_SUCCESS);

  std::vector<uint8_t> Data;
  EXPECT_EQ(Read(&Data), EFI_SUCCESS);
  EXPECT_EQ(Data, kData);
}

TEST_F(VariableAccess, TheDestructorCancelsTheNotification) {
  Load(true, false);
  DxeVariableLibDestructor(nullptr, nullptr);
  ASSERT_EQ(P->Platform.Services.InstallSmmVariable(), EFI_SUCCESS);
  EXPECT_EQ(Read(), EFI_UNSUPPORTED);
}

TEST_F(VariableAccess, OutsideSmmThroughRuntimeServicesUntilBootServicesEnd) {
  Load(false);
  EXPECT_EQ(P->Platform.Services.OpenEventCount(), 1u);
  std::vector<uint8_t> Data;
  void *Buffer = nullptr;
  ASSERT_EQ(Read(&Data, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Data, kData);
  ASSERT_EQ(P->Platform.Services.BootBlocks().count(Buffer), 1u);
  EXPECT_EQ(P->Platform.Services.BootBlocks().at(Buffer).Type, EfiBootServicesData);
  CommonFreeVariable(Buffer);
  EXPECT_EQ(P->Platform.Services.BootBlocks().count(Buffer), 0u);
  EXPECT_EQ(P->Platform.Services.SmmPool.InvalidFrees, 0u);
  UINT8 New[] = {9};
  EXPECT_EQ(CommonSetVariable(u"Probe", &kVendor, 7, sizeof(New), New), EFI_SUCCESS);
  EXPECT_EQ(P->Platform.Variables.Find("Probe", kVendor)->Data, (std::vector<uint8_t>{9}));

  P->Platform.Services.ExitBootServices();
  EXPECT_EQ(Read(), EFI_OUT_OF_RESOURCES);

  DxeVariableLibDestructor(nullptr, nullptr);
  EXPECT_EQ(P->Platform.Services.OpenEventCount(), 0u);
}

}  // namespace
}  // namespace host
