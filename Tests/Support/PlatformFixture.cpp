/*
 * Gives each test its own simulated host, runs the driver library's constructors against it, and
 * reads back the debug lines it collected. SetUp builds the platform and, unless told otherwise,
 * calls Boot. Boot and the line queries dereference Built_, so they work only between SetUp and
 * TearDown.
 */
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

PlatformDescription FixtureDescription() {
  PlatformDescription D;
  D.Bmcs.clear();
  D.HandOver.IpmiHobPresent = false;
  D.Variable.Present = false;
  D.ReadyPad = BmcReadyPad::Absent;
  return D;
}

void PlatformTest::SetUp() {
  Built_ = std::make_unique<BuiltPlatform>(Description);
  if (std::getenv("IPMI_TEST_DEBUG_LINES") != nullptr) {
    // Added before Boot so that lines completed while the constructors run can reach stderr too.
    Platform().StatusCodes.AddSink(StderrSink());
  }
  if (BootInSetUp) {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
  }
}

void PlatformTest::TearDown() { Built_.reset(); }

EFI_STATUS PlatformTest::Boot() {
  Platform().BindServiceTables();
  const EFI_STATUS DebugStatus = DebugReportConstructor(gImageHandle, gST);
  const EFI_STATUS TimerStatus = TscTimerLibConstructor(gImageHandle, gST);
  // The timer constructor has run even if the debug one failed; the earlier error wins. A warning
  // from the debug constructor is not an EFI_ERROR, so TimerStatus replaces it.
  return EFI_ERROR(DebugStatus) ? DebugStatus : TimerStatus;
}

std::vector<std::string> PlatformTest::DebugLines() const {
  std::vector<std::string> Texts;
  for (const DebugLine &Line : Built_->Platform.StatusCodes.Lines()) {
    Texts.push_back(Line.Text);
  }
  return Texts;
}

bool PlatformTest::HasLine(std::string_view Text) const {
  for (const DebugLine &Line : Built_->Platform.StatusCodes.Lines()) {
    if (Line.Text == Text) {
      return true;
    }
  }
  return false;
}

IPMI_INTERFACE_PRIVATE *PlatformTest::NewRecord() {
  auto *Record = static_cast<IPMI_INTERFACE_PRIVATE *>(AllocateZeroPool(sizeof(IPMI_INTERFACE_PRIVATE)));
  if (Record == nullptr) {
    // ADD_FAILURE marks the test failed but does not stop it, so callers must still handle the
    // null return.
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
