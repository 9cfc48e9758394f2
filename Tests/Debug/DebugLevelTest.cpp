// Which debug lines leave the driver: the build-time masks of the debug macro, the
// run-time level from "DebugMessageConfig" and "EFIDebug" (or the HOB outside SMM),
// and when the level is looked up again.
#include <gtest/gtest.h>

#include <optional>

#include "Guid/DebugMessageConfig.h"
#include "Library/DebugLib.h"
#include "Support/PlatformFixture.h"
#include "Support/RowName.h"

namespace host {
namespace {

constexpr uint32_t kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Byte 4 set to 1 makes the single switches count instead of the preset in byte 0, and each listed
// byte turns one switch on. The tests use bytes 5 to 21; an index at or beyond
// DEBUG_MESSAGE_CONFIG_SIZE would write outside the vector.
std::vector<uint8_t> CustomConfig(std::initializer_list<size_t> SwitchBytes) {
  std::vector<uint8_t> Config(DEBUG_MESSAGE_CONFIG_SIZE, 0);
  Config[4] = 1;
  for (size_t Byte : SwitchBytes) {
    Config[Byte] = 1;
  }
  return Config;
}

// Lowest byte first, as the variable stores it: 0x00800001 becomes 01 00 80 00.
std::vector<uint8_t> Le32(uint32_t Value) {
  return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
          static_cast<uint8_t>(Value >> 24)};
}

class DebugLevelFixture : public PlatformTest {
 protected:
  // Runs before SetUp, which is why the settings take effect there. No preset is supplied and the
  // driver is not started, so each test can arrange variables, HOBs and masks first and then call
  // Boot itself, where the level is first looked up.
  DebugLevelFixture() {
    Description.DebugMessagePreset.reset();
    BootInSetUp = false;
  }
  void PutConfig(std::vector<uint8_t> Data) {
    Platform().Variables.Put("DebugMessageConfig", gDebugMessageConfigGuid, kVariableAttributes, std::move(Data));
  }
  void PutEfiDebug(std::vector<uint8_t> Data) {
    Platform().Variables.Put("EFIDebug", gEfiDebugVariableGuid, kVariableAttributes, std::move(Data));
  }
};

struct LevelCase {
  const char *Shows;
  // With nullopt the variable is not created at all, which differs from a variable full of zeros.
  std::optional<std::vector<uint8_t>> Config;
  // Only bits 23 to 30 of this value reach the level, added to what the configuration gives.
  std::optional<std::vector<uint8_t>> EfiDebug;
  uint32_t Level;
};

void PrintTo(const LevelCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

// Each of the 17 switches contributes one bit, and 0x807B55CF has 17 bits set. In
// PresetPlusEfiDebug, preset 2 gives 0x80000000 and 0x00800001 adds only bit 23, since bit 0 is
// outside the accepted range, hence 0x80800000. The short configuration ends after byte 9, so
// switches 5 to 9 give 0x4F and the rest count as off. The oversized one has every byte set, yet
// yields 0 because the read itself fails.
const LevelCase kLevels[] = {
    {"NoVariablesBuildDefault", std::nullopt, std::nullopt, 0},
    {"EfiDebugAloneAddsBits23To30", std::nullopt, Le32(0xFFFFFFFF), 0x7F800000},
    {"PresetZeroBuildDefault", DebugMessageConfigPreset(0), std::nullopt, 0},
    {"PresetInfo", DebugMessageConfigPreset(1), std::nullopt, 0x40},
    {"PresetError", DebugMessageConfigPreset(2), std::nullopt, 0x80000000},
    {"PresetWarn", DebugMessageConfigPreset(3), std::nullopt, 0x2},
    {"PresetAllButPoolAndPage", DebugMessageConfigPreset(4), std::nullopt, 0xFFFFFFCF},
    {"UnknownPresetNothing", DebugMessageConfigPreset(5), std::nullopt, 0},
    {"SwitchesInfoAndError", CustomConfig({9, 21}), std::nullopt, 0x80000040},
    {"EverySwitch", CustomConfig({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}), std::nullopt,
     0x807B55CF},
    {"SwitchesOverridePreset",
     [] {
       // Preset 4 alone would give 0xFFFFFFCF; with byte 4 set and no switch on, the result is 0.
       auto C = CustomConfig({});
       C[0] = 4;
       return C;
     }(),
     std::nullopt, 0},
    {"PresetPlusEfiDebug", DebugMessageConfigPreset(2), Le32(0x00800001), 0x80800000},
    {"ShortConfigReadsMissingBytesAsOff", std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, std::nullopt, 0x4F},
    {"ConfigLargerThanTheReadFails", std::vector<uint8_t>(DEBUG_MESSAGE_CONFIG_SIZE + 1, 1), std::nullopt, 0},
};

class DebugLevelTest : public DebugLevelFixture, public ::testing::WithParamInterface<LevelCase> {};

// The variables have to be in place before Boot, as the level is read during start-up.
TEST_P(DebugLevelTest, LevelFromTheVariables) {
  const LevelCase &Case = GetParam();
  if (Case.Config) {
    PutConfig(*Case.Config);
  }
  if (Case.EfiDebug) {
    PutEfiDebug(*Case.EfiDebug);
  }
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), Case.Level);
}

INSTANTIATE_TEST_SUITE_P(Table, DebugLevelTest, ::testing::ValuesIn(kLevels),
                         host::RowName);

// In the table the build default is 0, which looks the same as no level at all. A default of 0x42
// tells the two apart.
TEST_F(DebugLevelFixture, PresetZeroMeansTheBuildDefault) {
  Platform().FixedAtBuild.DefaultDebugPrintErrorLevel = DEBUG_WARN | DEBUG_INFO;
  PutConfig(DebugMessageConfigPreset(0));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), DEBUG_WARN | DEBUG_INFO);
}

// The two variables set different bits, 0x80000000 and 0x01000000, so the sum proves that both
// were read through the runtime services.
TEST_F(DebugLevelFixture, RuntimeServicesServeWhenTheSmmVariableProtocolIsMissing) {
  ASSERT_EQ(Platform().Services.RemoveSmmVariable(), EFI_SUCCESS);
  PutConfig(DebugMessageConfigPreset(2));
  PutEfiDebug(Le32(0x01000000));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x81000000u);
}

// The stored preset would give 0xFFFFFFCF if it were read. A failing read must neither change the
// level nor make Boot fail.
TEST_F(DebugLevelFixture, FailingVariableReadsLeaveTheBuildDefault) {
  PutConfig(DebugMessageConfigPreset(4));
  Platform().Variables.FailGet = EFI_DEVICE_ERROR;
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0u);
}

// The SMM variable protocol's GetVariable, counting reads of "DebugMessageConfig".
uint64_t gConfigReads = 0;
// Kept in a global because a plain function pointer cannot carry state. It must be filled before
// CountingGetVariable is installed, or the forwarding call goes through null.
EFI_GET_VARIABLE gRealGetVariable = nullptr;
EFI_STATUS EFIAPI CountingGetVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize,
                                      VOID *Data) {
  // Other variables are forwarded without being counted, so reads of "EFIDebug" do not disturb the
  // totals.
  if (std::u16string_view(Name) == u"DebugMessageConfig") {
    gConfigReads++;
  }
  return gRealGetVariable(Name, Vendor, Attributes, DataSize, Data);
}

// The count goes 1 at start-up, 4 after three lines that each search in vain, and 5 when the first
// line after PutConfig finds the variable. The second kept line adds no read.
TEST_F(DebugLevelFixture, MissingConfigIsLookedForAgainAtEveryLineUntilItExists) {
  gConfigReads = 0;
  gRealGetVariable = Platform().Services.SmmVariable.SmmGetVariable;
  // Installed before Boot so that the start-up lookup is counted too.
  Platform().Services.SmmVariable.SmmGetVariable = CountingGetVariable;
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(gConfigReads, 1u);  // the constructor's lookup

  // These lines are dropped because the level is still the build default of 0, but each one
  // repeats the lookup first.
  for (int Line = 0; Line < 3; Line++) {
    DEBUG((DEBUG_ERROR, "[Test] lost %d\n", Line));
  }
  EXPECT_EQ(gConfigReads, 4u);
  EXPECT_TRUE(DebugLines().empty());

  PutConfig(DebugMessageConfigPreset(2));
  DEBUG((DEBUG_ERROR, "[Test] kept %d\n", 1));
  DEBUG((DEBUG_ERROR, "[Test] kept %d\n", 2));
  EXPECT_EQ(gConfigReads, 5u);  // found once, then kept
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"[Test] kept 1", "[Test] kept 2"}));
}

// The HOB and the variable carry different levels: preset 1 would give 0x40, so 0x80000000 can
// only come from the HOB.
TEST_F(DebugLevelFixture, OutsideSmmTheLevelComesFromTheHob) {
  Platform().Services.InSmm = false;
  // The HOB carries the level as 8 bytes, although the level itself is 32 bits wide.
  const uint64_t Data = 0x80000000;
  Platform().Hobs.AddGuidHob(gDebugMessageConfigGuid, &Data, sizeof(Data));
  PutConfig(DebugMessageConfigPreset(1));  // not read outside SMM
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000000u);
}

TEST_F(DebugLevelFixture, OutsideSmmAHobOfAnotherSizeIsIgnored) {
  Platform().Services.InSmm = false;
  // The first 8 bytes would be a valid level. Only the total of 16 bytes makes the HOB unusable,
  // so the build default of 0 remains.
  const uint64_t Data[2] = {0x80000000, 0};
  Platform().Hobs.AddGuidHob(gDebugMessageConfigGuid, Data, sizeof(Data));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0u);
}

// The build-time filter of the debug macro: nothing happens and the arguments are
// not evaluated when the line does not pass.
struct MacroCase {
  const char *Shows;
  // Bit 0x02 enables printing; 0x05 clears it.
  uint8_t PropertyMask;
  // The build-time level mask; a line needs at least one bit in common with it before the run-time
  // level matters.
  uint32_t FixedLevel;
  uint8_t Preset;
  uint32_t LineLevel;
  bool Passes;
};

void PrintTo(const MacroCase &Case, std::ostream *Stream) { *Stream << Case.Shows; }

// 0xFF9FFFCF lacks both DEBUG_VERBOSE (0x00400000) and DEBUG_POOL (0x10), so those rows already
// end at the build-time filter with their arguments untouched. The last row uses 0xFFFFFFCF, which
// contains the verbose bit, so there the line gets past the build and is stopped by the run-time
// level 0x80000000.
const MacroCase kMacroCases[] = {
    {"InfoPasses", 0x07, 0xFF9FFFCF, 4, DEBUG_INFO, true},
    {"ErrorPasses", 0x07, 0xFF9FFFCF, 4, DEBUG_ERROR, true},
    {"VerboseNeverPassesTheFixedLevel", 0x07, 0xFF9FFFCF, 4, DEBUG_VERBOSE, false},
    {"PoolLevelStoppedAtRunTime", 0x07, 0xFF9FFFCF, 4, DEBUG_POOL, false},
    {"PrintPropertyOff", 0x05, 0xFF9FFFCF, 4, DEBUG_ERROR, false},
    {"RunTimeErrorOnlyStopsInfo", 0x07, 0xFF9FFFCF, 2, DEBUG_INFO, false},
    {"RunTimeErrorOnlyPassesError", 0x07, 0xFF9FFFCF, 2, DEBUG_ERROR, true},
    {"RunTimeErrorOnlyStopsVerboseThatTheBuildLetsThrough", 0x07, 0xFFFFFFCF, 2, DEBUG_VERBOSE, false},
};

class DebugMacroTest : public DebugLevelFixture, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(DebugMacroTest, FiltersTheLine) {
  const MacroCase &Case = GetParam();
  Platform().FixedAtBuild.PcdDebugPropertyMask = Case.PropertyMask;
  Platform().FixedAtBuild.PcdFixedDebugPrintErrorLevel = Case.FixedLevel;
  PutConfig(DebugMessageConfigPreset(Case.Preset));
  ASSERT_EQ(Boot(), EFI_SUCCESS);

  int Evaluated = 0;
  // The increment sits inside the macro's arguments to reveal whether they were evaluated; a line
  // that passes therefore prints 1.
  DEBUG((Case.LineLevel, "[Test] line %d\n", ++Evaluated));
  if (Case.Passes) {
    EXPECT_EQ(DebugLines(), std::vector<std::string>{"[Test] line 1"});
  } else {
    EXPECT_TRUE(DebugLines().empty());
  }
  // Evaluation depends on the build-time masks alone. DEBUG_INFO under preset 2 passes them, so
  // Evaluated is 1 even though no line comes out.
  const bool BuildPasses = (Case.PropertyMask & 0x02) != 0 && (Case.LineLevel & Case.FixedLevel) != 0;
  EXPECT_EQ(Evaluated, BuildPasses ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DebugMacroTest, ::testing::ValuesIn(kMacroCases),
                         host::RowName);

TEST_F(DebugLevelFixture, VerboseNeverLeavesEvenWithEverySwitchOn) {
  PutConfig(CustomConfig({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  // Makes sure the run-time level does allow verbose lines; otherwise the empty output below would
  // say nothing about the build-time mask.
  ASSERT_NE(GetDebugPrintErrorLevel() & DEBUG_VERBOSE, 0u);
  DEBUG((DEBUG_VERBOSE, "[Test] verbose\n"));
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_TRUE(Platform().StatusCodes.Reports().empty());
}

TEST_F(DebugLevelFixture, DebugCodesDisabledSendNothing) {
  // 0x03 clears bit 0x04, which lets debug codes through. Preset 4 allows DEBUG_ERROR, so the
  // level is not what holds the line back.
  Platform().FixedAtBuild.PcdReportStatusCodePropertyMask = 0x03;
  PutConfig(DebugMessageConfigPreset(4));
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  DEBUG((DEBUG_ERROR, "[Test] error\n"));
  EXPECT_TRUE(Platform().StatusCodes.Reports().empty());
}

}  // namespace
}  // namespace host
