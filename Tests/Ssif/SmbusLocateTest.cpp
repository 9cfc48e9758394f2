// Finding the SMBus host-controller protocol for SSIF: at start-up, or through the
// notification when the SMBus driver arrives after the IPMI driver.
#include <gtest/gtest.h>

#include <memory>

#include "IpmiInterfaceCommon.h"
#include "IpmiSmbusLocate.h"
#include "Library/ServiceTables.h"
#include "Platform/SmbusHostController.h"
#include "Simulator/SsifModel.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

class SmbusLocateTest : public PlatformTest {
 protected:
  // A simulated BMC behind an SSIF model on the SMBus host controller, from the
  // platform builder; the controller's protocol is not installed until a test does it.
  SmbusLocateTest() {
    Description.Bmcs.resize(1);
    Description.Interfaces = {SsifAt()};
    Description.SmbusController = ProtocolArrival::Absent;
    Description.SecondSmbusController = ProtocolArrival::AfterEntry;  // a test installs it
  }

  void SetUp() override {
    PlatformTest::SetUp();
    Bmc = Built().Bmcs[0].get();
    Controller = &Built().Smbus;
    Record = NewRecord();
    ASSERT_NE(Record, nullptr);
    BindSsifTransport(Record);
  }

  EFI_STATUS InstallSmbus(SmbusHostController &Which, EFI_HANDLE *Handle = nullptr) {
    EFI_HANDLE Own = nullptr;
    return Which.InstallInto(Platform().Services.SmmProtocols, (Handle != nullptr) ? Handle : &Own);
  }
  // What the entry does once bring-up succeeded.
  void PublishIpmiProtocol() {
    ASSERT_EQ(gSmst->SmmInstallProtocolInterface(&Record->Handle, &gIpmiInterfaceProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &Record->Protocol),
              EFI_SUCCESS);
  }
  EFI_STATUS GetDeviceId() {
    UINT8 Response[32];
    UINT8 Size = sizeof(Response);
    return Record->Protocol.ExecuteIpmiCmd(&Record->Protocol, IPMI_NETFN_LUN_CMD(0x06, 0, 0x01), nullptr, 0, Response,
                                           &Size, nullptr);
  }

  SimulatedBmc *Bmc = nullptr;
  SmbusHostController *Controller = nullptr;
  IPMI_INTERFACE_PRIVATE *Record = nullptr;
};

// The bus check of a board that builds with SsifBusCheck: one quick read at the SSIF
// address, and its status.
TEST_F(SmbusLocateTest, TheBusCheckAsksTheSsifAddressWithAQuickRead) {
  EXPECT_EQ(IpmiCheckSmbusReadyOnTheBus(Record), EFI_NOT_READY);  // no host controller yet
  EXPECT_TRUE(Controller->Log().empty());

  Record->SmbusProtocol = Controller->Protocol();
  EXPECT_EQ(IpmiCheckSmbusReadyOnTheBus(Record), EFI_SUCCESS);
  ASSERT_EQ(Controller->Log().size(), 1u);
  EXPECT_EQ(Controller->Log()[0].Address, 0x12);
  EXPECT_EQ(Controller->Log()[0].Operation, EfiSmbusQuickRead);
  EXPECT_FALSE(Controller->Log()[0].Pec);

  SmbusFaultRule BusError;
  BusError.Fault = SmbusFault::BusError;
  BusError.Count = 1;
  Controller->Faults = {BusError};
  EXPECT_EQ(IpmiCheckSmbusReadyOnTheBus(Record), EFI_DEVICE_ERROR);
  EXPECT_EQ(IpmiCheckSmbusReadyOnTheBus(Record), EFI_SUCCESS);

  Bmc->Faults.NeverStarted = true;  // a BMC whose firmware does not run acknowledges nothing
  EXPECT_EQ(IpmiCheckSmbusReadyOnTheBus(Record), EFI_DEVICE_ERROR);
}

TEST_F(SmbusLocateTest, ProtocolPresentAtStartUpIsStored) {
  ASSERT_EQ(InstallSmbus(*Controller), EFI_SUCCESS);

  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_SUCCESS);
  EXPECT_EQ(Record->SmbusProtocol, Controller->Protocol());
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
}

TEST_F(SmbusLocateTest, ProtocolInstalledLaterMakesTheNextRequestWork) {
  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_NOT_FOUND);
  EXPECT_EQ(Record->SmbusProtocol, nullptr);
  PublishIpmiProtocol();
  EXPECT_EQ(GetDeviceId(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Controller->Log().empty());

  ASSERT_EQ(InstallSmbus(*Controller), EFI_SUCCESS);

  EXPECT_EQ(Record->SmbusProtocol, Controller->Protocol());
  EXPECT_EQ(GetDeviceId(), EFI_SUCCESS);
  EXPECT_FALSE(Controller->Log().empty());
}

// A controller bound by the notification, then another one installed: the bound one
// stays while it is installed, and is replaced once it was uninstalled.
class AnotherControllerArrives : public SmbusLocateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AnotherControllerArrives, AfterTheFirstWasBound) {
  const bool FirstUninstalled = GetParam();
  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_NOT_FOUND);
  PublishIpmiProtocol();
  SmbusHostController &Second = *Built().SecondSmbus;
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(InstallSmbus(*Controller, &First), EFI_SUCCESS);
  ASSERT_EQ(Record->SmbusProtocol, Controller->Protocol());
  if (FirstUninstalled) {
    ASSERT_EQ(Platform().Services.SmmProtocols.Uninstall(First, gEfiSmbusHcProtocolGuid, Controller->Protocol()),
              EFI_SUCCESS);
  }

  ASSERT_EQ(InstallSmbus(Second), EFI_SUCCESS);

  EXPECT_EQ(Record->SmbusProtocol, FirstUninstalled ? Second.Protocol() : Controller->Protocol());
  GetDeviceId();  // the request goes to the bound controller only
  EXPECT_EQ(Second.Log().empty(), !FirstUninstalled);
  EXPECT_EQ(Controller->Log().empty(), FirstUninstalled);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnotherControllerArrives, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return Info.param ? std::string("FirstUninstalledIsReplaced")
                                             : std::string("FirstStillInstalledStays");
                         });

TEST_F(SmbusLocateTest, NotificationWithoutAPublishedRecordTouchesNothing) {
  // Start-up failed: the record was never published (and would have been freed).
  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_NOT_FOUND);

  ASSERT_EQ(InstallSmbus(*Controller), EFI_SUCCESS);

  EXPECT_EQ(Record->SmbusProtocol, nullptr);
}

TEST_F(SmbusLocateTest, RegistersTheNotificationOnlyWhenTheProtocolIsAbsent) {
  ProtocolDatabase &Smm = Platform().Services.SmmProtocols;
  size_t Before = Smm.NotifyCount();
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Controller->InstallInto(Smm, &Handle), EFI_SUCCESS);
  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_SUCCESS);
  EXPECT_EQ(Smm.NotifyCount(), Before);

  ASSERT_EQ(Smm.Uninstall(Handle, gEfiSmbusHcProtocolGuid, Controller->Protocol()), EFI_SUCCESS);
  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_NOT_FOUND);
  EXPECT_EQ(Record->SmbusProtocol, nullptr);
  EXPECT_EQ(Smm.NotifyCount(), Before + 1);
}

// A locate service may leave its output as it was when it finds nothing: the record
// must still end without a controller.
EFI_SMM_LOCATE_PROTOCOL gDatabaseLocate = nullptr;
EFI_STATUS EFIAPI LocateKeepingTheOutputOnFailure(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  VOID *Before = *Interface;
  EFI_STATUS Status = gDatabaseLocate(Protocol, Registration, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = Before;
  }
  return Status;
}

TEST_F(SmbusLocateTest, NothingFoundLeavesNoControllerWhateverTheServiceLeftInItsOutput) {
  gDatabaseLocate = Platform().Services.Smst.SmmLocateProtocol;
  Platform().Services.Smst.SmmLocateProtocol = LocateKeepingTheOutputOnFailure;
  Record->SmbusProtocol = Controller->Protocol();  // not installed

  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_NOT_FOUND);
  EXPECT_EQ(Record->SmbusProtocol, nullptr);
  Platform().Services.Smst.SmmLocateProtocol = gDatabaseLocate;
}

TEST_F(SmbusLocateTest, OutsideSmmThereIsNothingToLocate) {
  ASSERT_EQ(InstallSmbus(*Controller), EFI_SUCCESS);
  Platform().Services.InSmm = false;
  Platform().BindServiceTables();

  EXPECT_EQ(IpmiLocateSmbusProtocol(Record), EFI_UNSUPPORTED);
  EXPECT_EQ(Record->SmbusProtocol, nullptr);
}

}  // namespace
}  // namespace host
