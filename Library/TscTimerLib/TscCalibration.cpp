// Calibration of the TSC against the 3.579545 MHz ACPI power-management timer of the
// platform controller hub, with a bound on the poll and fallbacks when it runs out.
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/PcdLib.h"
#include "Library/PciLib.h"
#include "TscTimerLibInternal.h"

#define PCH_ACPI_CONTROL_ADDRESS PCI_LIB_ADDRESS(0, 31, 0, 0x44)
#define PCH_ACPI_CONTROL_ACPI_ENABLE 0x80
#define PCH_ACPI_BASE_ADDRESS PCI_LIB_ADDRESS(0, 31, 0, 0x40)
#define PCH_PMC_ACPI_BASE_ADDRESS PCI_LIB_ADDRESS(0, 31, 2, 0x40)
#define ACPI_BASE_ADDRESS_MASK 0xFFFC
#define ACPI_PM1_TIMER_OFFSET 8

// Timer ticks in about one millisecond at 3.579545 MHz.
#define ACPI_TIMER_TICKS_PER_MS 3579
// Bit 23 of (target - now) turns on once the 24-bit timer passes the target.
#define ACPI_TIMER_PASSED_BIT 0x00800000u

// Bound of the poll in TSC ticks: 2^30, over 50 ms even at 20 GHz and about 0.45 s
// at 2.4 GHz, so a working timer always gets there first.
#define TSC_CALIBRATION_POLL_LIMIT 0x40000000ULL

#define CPUID_SIGNATURE 0x0
#define CPUID_TIME_STAMP_COUNTER 0x15
#define CPUID_PROCESSOR_FREQUENCY 0x16

// The TSC frequency the processor reports: leaf 15h (crystal clock times the TSC
// ratio), else leaf 16h (base frequency in MHz); 0 when it reports neither.
static UINT64 ProcessorReportedTscFrequency(UINT32 *Leaf) {
  UINT32 MaxLeaf;
  UINT32 Denominator;
  UINT32 Numerator;
  UINT32 CrystalHz;
  UINT32 BaseMhz;

  MaxLeaf = 0;
  AsmCpuid(CPUID_SIGNATURE, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf >= CPUID_TIME_STAMP_COUNTER) {
    Denominator = Numerator = CrystalHz = 0;
    AsmCpuid(CPUID_TIME_STAMP_COUNTER, &Denominator, &Numerator, &CrystalHz, NULL);
    if (Denominator != 0 && Numerator != 0 && CrystalHz != 0) {
      *Leaf = CPUID_TIME_STAMP_COUNTER;
      return ((UINT64)CrystalHz * Numerator) / Denominator;
    }
  }
  if (MaxLeaf >= CPUID_PROCESSOR_FREQUENCY) {
    BaseMhz = 0;
    AsmCpuid(CPUID_PROCESSOR_FREQUENCY, &BaseMhz, NULL, NULL, NULL);
    BaseMhz &= 0xFFFF;
    if (BaseMhz != 0) {
      *Leaf = CPUID_PROCESSOR_FREQUENCY;
      return (UINT64)BaseMhz * 1000000ULL;
    }
  }
  return 0;
}

static UINT64 FallbackTscFrequency(VOID) {
  UINT64 Frequency;
  UINT32 Leaf;

  Leaf = 0;
  Frequency = ProcessorReportedTscFrequency(&Leaf);
  if (Frequency != 0) {
    DEBUG((DEBUG_ERROR, "[%a] TSC frequency %ld Hz from CPUID leaf %02x\n", __FUNCTION__, Frequency, Leaf));
    return Frequency;
  }
  Frequency = FixedPcdGet(DefaultTscFrequency);
  DEBUG((DEBUG_ERROR, "[%a] TSC frequency %ld Hz from the build default\n", __FUNCTION__, Frequency));
  return Frequency;
}

UINT64 CalibrateTscFrequency(VOID) {
  UINT16 TimerPort;
  UINT32 Target;
  UINT64 StartTsc;
  UINT64 EndTsc;
  BOOLEAN Passed;

  if ((PciRead8(PCH_ACPI_CONTROL_ADDRESS) & PCH_ACPI_CONTROL_ACPI_ENABLE) == 0) {
    PciWrite16(PCH_ACPI_BASE_ADDRESS, FixedPcdGet(AcpiIoBase));
    PciOr8(PCH_ACPI_CONTROL_ADDRESS, PCH_ACPI_CONTROL_ACPI_ENABLE);
  }
  TimerPort = (UINT16)((PciRead16(PCH_PMC_ACPI_BASE_ADDRESS) & ACPI_BASE_ADDRESS_MASK) + ACPI_PM1_TIMER_OFFSET);

  Target = IoRead32(TimerPort) + ACPI_TIMER_TICKS_PER_MS;
  StartTsc = AsmReadTsc();
  Passed = FALSE;
  for (;;) {
    if (((Target - IoRead32(TimerPort)) & ACPI_TIMER_PASSED_BIT) != 0) {
      Passed = TRUE;
      break;
    }
    if (AsmReadTsc() - StartTsc > TSC_CALIBRATION_POLL_LIMIT) {
      break;
    }
    CpuPause();
  }
  EndTsc = AsmReadTsc();

  if (!Passed) {
    DEBUG((DEBUG_ERROR, "[%a] ACPI PM timer at port %04x did not pass its target within %ld TSC ticks\n",
           __FUNCTION__, TimerPort, EndTsc - StartTsc));
    return FallbackTscFrequency();
  }
  if (EndTsc == StartTsc) {
    DEBUG((DEBUG_ERROR, "[%a] TSC did not advance during the ACPI PM timer millisecond\n", __FUNCTION__));
    return FallbackTscFrequency();
  }
  return (EndTsc - StartTsc) * 1000;
}
