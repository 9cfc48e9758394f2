// The library-class functions the core calls, each onto the current host platform (one
// the platform builder made from the test fixture's description).
#include <gtest/gtest.h>

#include <cstring>

#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/IoLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/PciLib.h"
#include "Library/ServiceTables.h"
#include "Platform/HostPlatform.h"
#include "Support/PlatformFixture.h"

namespace host {
namespace {

// Calls the UEFI library functions as firmware code would and checks both what they return and
// what changed in the simulated platform. The functions take no platform argument: they reach
// whichever platform is current, so building a BuiltPlatform redirects them, and the test sets up
// and inspects the same state through P. Pool calls also need BindServiceTables first, because
// they go through the global table pointers. The helpers that only touch memory need no platform.
const EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const EFI_GUID kGuidB = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};

TEST(LibraryFunctions, PoolGoesThroughTheSmmServicesTableWithAccounting) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  // This has to run before BindServiceTables, since the same call is served once the table is
  // bound.
  EXPECT_EQ(AllocatePool(16), nullptr) << "no SMM services table bound yet";
  P.BindServiceTables();
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(24));
  ASSERT_NE(Buffer, nullptr);
  for (int I = 0; I < 24; I++) {
    EXPECT_EQ(Buffer[I], 0);
  }
  // The count is exactly the 24 bytes requested, so the refused 16-byte request above left nothing
  // in it.
  EXPECT_EQ(P.Services.SmmPool.BytesInUse, 24u);
  // The block is looked up by the address the library returned, which shows that the caller gets
  // the table's own pointer.
  EXPECT_EQ(P.Services.SmmBlocks().at(Buffer).Type, EfiRuntimeServicesData);
  FreePool(Buffer);
  EXPECT_EQ(P.Services.SmmPool.BytesInUse, 0u);
  EXPECT_EQ(P.Services.SmmPool.Frees, 1u);
}

TEST(LibraryFunctions, GuidHobWalkFindsEachInTurnAndNullWhenAbsent) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  const UINT32 First = 0x01020304, Second = 0x0A0B0C0D;
  const UINT8 Other[3] = {9, 9, 9};
  ASSERT_TRUE(P.Hobs.AddGuidHob(kGuidA, &First, sizeof(First)));
  // A HOB with another GUID stands between the two matches, so the walk has to step over it by its
  // length.
  ASSERT_TRUE(P.Hobs.AddGuidHob(kGuidB, Other, sizeof(Other)));
  ASSERT_TRUE(P.Hobs.AddGuidHob(kGuidA, &Second, sizeof(Second)));

  VOID *Hob = GetFirstGuidHob(&kGuidA);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Hob) % 8, 0u);
  UINT32 Value;
  // The value is copied out because the data area is only raw bytes to the compiler.
  std::memcpy(&Value, GET_GUID_HOB_DATA(Hob), sizeof(Value));
  EXPECT_EQ(Value, First);
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 8u) << "4 data bytes padded to 8";

  const auto *Header = static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
  // The search includes the HOB it is given, so it must start past the one just found: 24 bytes of
  // header and GUID plus 8 of padded data, 32 bytes on. Passing Hob itself would find the first
  // one again.
  VOID *Next = GetNextGuidHob(&kGuidA, static_cast<const UINT8 *>(Hob) + Header->HobLength);
  ASSERT_NE(Next, nullptr);
  std::memcpy(&Value, GET_GUID_HOB_DATA(Next), sizeof(Value));
  EXPECT_EQ(Value, Second);
  const auto *NextHeader = static_cast<const EFI_HOB_GENERIC_HEADER *>(Next);
  EXPECT_EQ(GetNextGuidHob(&kGuidA, static_cast<const UINT8 *>(Next) + NextHeader->HobLength), nullptr);

  const EFI_GUID Missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(GetFirstGuidHob(&Missing), nullptr);
  P.Hobs.Absent = true;
  EXPECT_EQ(GetHobList(), nullptr);
  // kGuidA was found above, so the null now comes from the missing list and not from an unknown
  // GUID.
  EXPECT_EQ(GetFirstGuidHob(&kGuidA), nullptr);
}

TEST(LibraryFunctions, PortIoReachesTheBusAndUnclaimedPortsReadAllOnes) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  std::vector<PortAccess> Seen;
  // The observer also sees accesses that no device claims, so the three reads fill entries 0 to 2
  // and the write is entry 3.
  P.Ports.AddObserver([&](const PortAccess &A) { Seen.push_back(A); });
  EXPECT_EQ(IoRead8(0xCA2), 0xFF);
  EXPECT_EQ(IoRead16(0xCA2), 0xFFFF);
  EXPECT_EQ(IoRead32(0xCA2), 0xFFFFFFFFu);
  EXPECT_EQ(IoWrite8(0x80, 0x5A), 0x5A);
  ASSERT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Seen[3].Port, 0x80);
  EXPECT_TRUE(Seen[3].IsWrite);
  EXPECT_EQ(Seen[3].Value, 0x5Au);
}

TEST(LibraryFunctions, PciAddressDecodesToBusDeviceFunctionOffset) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  // Device 31 is the built controller hub's; a plain register function stands at 28.
  PciRegisterFunction Lpc;
  P.Pci.Attach(0, 28, 0, &Lpc);
  // The word is stored low byte first: 0x01 at offset 0x40 and 0x05 at 0x41.
  PciWrite16(PCI_LIB_ADDRESS(0, 28, 0, 0x40), 0x0501);
  EXPECT_EQ(Lpc.Registers[0x40], 0x01);
  EXPECT_EQ(Lpc.Registers[0x41], 0x05);
  // PciOr8 reads the byte, sets the bits, writes it back and returns the new value, here 0 | 0x80.
  EXPECT_EQ(PciOr8(PCI_LIB_ADDRESS(0, 28, 0, 0x44), 0x80), 0x80);
  // The wider read covers 0x44 to 0x47, so it also shows that the OR left the three bytes above
  // untouched.
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 28, 0, 0x44)), 0x80u);
  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 28, 2, 0x40)), 0xFFFF) << "absent function";
}

TEST(LibraryFunctions, PcdWidthsAndInjectedSetFailure) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  P.Pcds.Define(kGuidA, 1, PcdWidth::Uint8, 0x7F);
  P.Pcds.Define(kGuidA, 2, PcdWidth::Uint32, 0x89ABCDEF);
  P.Pcds.Define(kGuidA, 3, PcdWidth::Uint64, 0x0123456789ABCDEFull);
  P.Pcds.Define(kGuidA, 4, PcdWidth::Bool, 1);
  EXPECT_EQ(LibPcdGetEx8(&kGuidA, 1), 0x7F);
  EXPECT_EQ(LibPcdGetEx32(&kGuidA, 2), 0x89ABCDEFu);
  EXPECT_EQ(LibPcdGetEx64(&kGuidA, 3), 0x0123456789ABCDEFull);
  EXPECT_EQ(LibPcdGetExBool(&kGuidA, 4), TRUE);
  // The values alone would not reveal a getter that asks for the wrong width; the mismatch counter
  // does.
  EXPECT_EQ(P.Pcds.MismatchedReads, 0u);

  EXPECT_EQ(LibPcdSetEx64S(&kGuidA, 3, 42), EFI_SUCCESS);
  EXPECT_EQ(P.Pcds.Get(kGuidA, 3), 42u);
  EXPECT_EQ(LibPcdSetExBool(&kGuidA, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(P.Pcds.Get(kGuidA, 4), 0u);

  P.Pcds.FailSetOf(kGuidA, 3, EFI_WRITE_PROTECTED);
  EXPECT_EQ(LibPcdSetEx64S(&kGuidA, 3, 7), EFI_WRITE_PROTECTED);
  EXPECT_EQ(P.Pcds.Get(kGuidA, 3), 42u) << "a failed set changes nothing";
  // The value 7 would fit in 32 bits. The set is refused because its width differs from the
  // declared one.
  EXPECT_EQ(LibPcdSetEx64S(&kGuidA, 2, 7), EFI_INVALID_PARAMETER) << "a 32-bit entry";
  // Entries are keyed by GUID and token together, so token 3 here meets neither the value nor the
  // injected failure set up under kGuidA.
  EXPECT_EQ(LibPcdSetEx64S(&kGuidB, 3, 7), EFI_NOT_FOUND) << "another token space";
}

TEST(LibraryFunctions, ProcessorInstructionsOnTheVirtualClock) {
  BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
  const UINT64 Before = AsmReadTsc();
  CpuPause();
  EXPECT_EQ(P.Cpu.PauseCount, 1u);
  // Both reads cost the same, so only one read's cost falls between the two values. The 30 ns make
  // 72 counts at 2.4 GHz.
  const UINT64 After = AsmReadTsc();
  // Pause (10 ns) plus one counter read (20 ns) at 2.4 GHz.
  EXPECT_EQ(After - Before, P.Clock.TscAt(30) - P.Clock.TscAt(0));

  // The return value is the state before the call: TRUE the first time, FALSE once interrupts are
  // already off.
  EXPECT_EQ(SaveAndDisableInterrupts(), TRUE);
  EXPECT_FALSE(P.Cpu.InterruptsEnabled);
  EXPECT_EQ(SaveAndDisableInterrupts(), FALSE);
  EXPECT_EQ(SetInterruptState(TRUE), TRUE);
  EXPECT_TRUE(P.Cpu.InterruptsEnabled);
  // Two disable calls were made, but the second changed nothing and is not counted.
  EXPECT_EQ(P.Cpu.InterruptDisableCount, 1u);

  // Leaf 0x15 gives the ratio of the TSC to the crystal clock: 24000000 * 200 / 2 is 2.4 GHz, the
  // rate of the virtual clock.
  P.Cpu.CpuidLeaves[0x15] = {2, 200, 24000000, 0};
  UINT32 Eax = 0, Ebx = 0, Ecx = 0;
  // AsmCpuid returns the leaf number it was asked for, and a null output pointer is allowed for a
  // register the caller does not want.
  EXPECT_EQ(AsmCpuid(0x15, &Eax, &Ebx, &Ecx, nullptr), 0x15u);
  EXPECT_EQ(Eax, 2u);
  EXPECT_EQ(Ebx, 200u);
  EXPECT_EQ(Ecx, 24000000u);
  // Eax still holds 2 from the leaf before, so reading 0 proves that the call wrote it.
  AsmCpuid(0x16, &Eax, nullptr, nullptr, nullptr);
  EXPECT_EQ(Eax, 0u) << "an absent leaf answers zeros";
}

TEST(LibraryFunctions, FixedAtBuildFollowsTheCurrentPlatform) {
  {
    // The inner block ends this platform's life before the next one is built, so the changed
    // setting could only survive through shared state.
    BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
    EXPECT_EQ(FixedPcdGet(SsifAddress), 0x24);
    EXPECT_EQ(FixedPcdGet(PcdFixedDebugPrintErrorLevel), 0xFF9FFFCFu);
    EXPECT_EQ(FixedPcdGet(DefaultCmosTime).Year, 2021);
    // FixedPcdGet reads the current platform's table when it runs, so a change made after the
    // build is seen at once.
    P.FixedAtBuild.HeciRouteSupport = TRUE;
    EXPECT_EQ(FixedPcdGet(HeciRouteSupport), TRUE);
  }
  BuiltPlatform Next(FixtureDescription());
  EXPECT_EQ(FixedPcdGet(HeciRouteSupport), FALSE) << "a new platform starts from the defaults";
}

TEST(LibraryFunctions, BindServiceTablesFollowsInSmm) {
  {
    BuiltPlatform Built(FixtureDescription());
  HostPlatform &P = Built.Platform;
    P.BindServiceTables();
    EXPECT_EQ(gST, &P.Services.SystemTable);
    EXPECT_EQ(gBS, &P.Services.BootServices);
    EXPECT_EQ(gRT, &P.Services.RuntimeServices);
    EXPECT_EQ(gSmst, &P.Services.Smst);
    EXPECT_NE(gImageHandle, nullptr);
  }
  EXPECT_EQ(gST, nullptr) << "pointers into a platform do not outlive it";
  EXPECT_EQ(gSmst, nullptr);
  BuiltPlatform Outside(FixtureDescription());
  Outside.Platform.Services.InSmm = false;
  // InSmm must be cleared before this call, which then leaves gSmst null but still binds the boot
  // services.
  Outside.Platform.BindServiceTables();
  EXPECT_EQ(gSmst, nullptr);
  EXPECT_EQ(gBS, &Outside.Platform.Services.BootServices);
}

TEST(LibraryFunctions, MemoryHelpers) {
  UINT8 Buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The target starts two bytes into the source. A plain forward byte copy would read bytes it had
  // already overwritten and give 1 2 1 2 1 2.
  CopyMem(Buffer + 2, Buffer, 4);  // overlapping
  const UINT8 Expected[8] = {1, 2, 1, 2, 3, 4, 7, 8};
  EXPECT_EQ(CompareMem(Buffer, Expected, 8), 0);
  // Buffer[1] is 2 and Expected[0] is 1, so the sign follows the order of the arguments.
  EXPECT_GT(CompareMem(Buffer + 1, Expected, 1), 0);
  EXPECT_LT(CompareMem(Expected, Buffer + 1, 1), 0);
  // SetMem takes the length before the value, the reverse of memset.
  SetMem(Buffer, 3, 0xEE);
  EXPECT_EQ(Buffer[2], 0xEE);
  EXPECT_EQ(Buffer[3], 2);
  ZeroMem(Buffer, 8);
  EXPECT_EQ(Buffer[7], 0);
  EXPECT_TRUE(CompareGuid(&kGuidA, &kGuidA));
  EXPECT_FALSE(CompareGuid(&kGuidA, &kGuidB));
}

}  // namespace
}  // namespace host
