#include "PlatformFixture.h"

#include <cstdlib>

#include "Guid/DebugMessageConfig.h"
#include "IpmiInterfaceCommon.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/ServiceTables.h"
#include "Library/TimerLib.h"

namespace host {

std::vector<uint8_t> DebugMessageConfigPreset(uint8_t Preset) {
  std::vector<uint8_t> Config(DEBUG_MESSAGE_CONFIG_SIZE, 0);
  Config[DEBUG_MESSAGE_CONFIG_PRESET_OFFSET] = Preset;
  return Config;
}

void PlatformTest::SetUp() {
  Platform_ = std::make_unique<HostPlatform>();
  HostPlatform &P = *Platform_;
  Pch_ = std::make_unique<PchAcpi>(P.Clock, P.Pci, P.Ports);

  if (std::getenv("IPMI_TEST_DEBUG_LINES") != nullptr) {
    P.StatusCodes.AddSink(StderrSink());
  }
  if (Options.InstallSmmStatusCode) {
    P.StatusCodes.InstallSmmProtocol(P.Services);
  }
  if (Options.InstallRuntimeStatusCode) {
    P.StatusCodes.InstallRuntimeProtocol(P.Services);
  }
  if (Options.SeedDebugMessageConfig) {
    P.Variables.Put("DebugMessageConfig", gDebugMessageConfigGuid,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    DebugMessageConfigPreset(4));
  }
  if (Options.Boot) {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
  }
}

void PlatformTest::TearDown() {
  Pch_.reset();
  Platform_.reset();
}

EFI_STATUS PlatformTest::Boot() {
  HostPlatform &P = *Platform_;
  if (Options.PublishTscTable) {
    TscFrequencyTable_ = P.Clock.TscHz;
    P.Services.InstallConfigurationTable(gTscFrequencyGuid, &TscFrequencyTable_);
  }
  P.BindServiceTables();
  const EFI_STATUS DebugStatus = DebugReportConstructor(gImageHandle, gST);
  const EFI_STATUS TimerStatus = TscTimerLibConstructor(gImageHandle, gST);
  return EFI_ERROR(DebugStatus) ? DebugStatus : TimerStatus;
}

std::vector<std::string> PlatformTest::DebugLines() const {
  std::vector<std::string> Texts;
  for (const DebugLine &Line : Platform_->StatusCodes.Lines()) {
    Texts.push_back(Line.Text);
  }
  return Texts;
}

bool PlatformTest::HasLine(std::string_view Text) const {
  for (const DebugLine &Line : Platform_->StatusCodes.Lines()) {
    if (Line.Text == Text) {
      return true;
    }
  }
  return false;
}

IPMI_INTERFACE_PRIVATE *PlatformTest::NewRecord() {
  auto *Record = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
  if (Record == nullptr) {
    ADD_FAILURE() << "SMM pool refused the context record";
    return nullptr;
  }
  Record->Signature = IPMI_INTERFACE_PRIVATE_SIGNATURE;
  Record->Timeout = IPMI_DEFAULT_TIMEOUT_NS;
  Record->RetryCount = IPMI_DEFAULT_RETRY_COUNT;
  Record->CheckSmbusReady = IpmiCheckSmbusReadyDefault;
  return Record;
}

}  // namespace host
