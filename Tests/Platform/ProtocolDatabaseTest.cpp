// Protocol database semantics: installation on new and given handles, first-instance
// lookup, notifications on later installations only, cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ProtocolDatabase.h"
#include "Support/RowName.h"

namespace host {
namespace {

// The two GUIDs agree in their first three fields and differ only in the eight trailing bytes. A
// lookup that compared just the leading fields would take B for A, and the cases that install one
// and ask for the other would fail.
const EFI_GUID kProtocolA = {0x1, 0x2, 0x3, {0xA, 0xA, 0xA, 0xA, 0xA, 0xA, 0xA, 0xA}};
const EFI_GUID kProtocolB = {0x1, 0x2, 0x3, {0xB, 0xB, 0xB, 0xB, 0xB, 0xB, 0xB, 0xB}};

// Only the addresses matter; the values are never read or written. Three distinct addresses let a
// test tell which installation supplied the interface it got back.
int gInterface1, gInterface2, gInterface3;

// One step of a scenario: install GUID with Interface on handle slot Slot (-1: a new
// handle, -2: a NULL handle pointer, -3: a handle no database made).
struct InstallStep {
  // A value of 0 or more indexes the handles made by earlier successful -1 steps, in order, so 0
  // is the handle of the first such step. Naming a slot that is not filled yet makes at() throw.
  int Slot;
  const EFI_GUID *Guid;
  void *Interface;
  // Also picks the checks after the call: success is followed by IsInstalled, anything else by an
  // unchanged instance count.
  EFI_STATUS Expected;
};

struct InstallCase {
  const char *Shows;
  std::vector<InstallStep> Steps;
  const EFI_GUID *LocateGuid;
  EFI_STATUS LocateStatus;
  // Compared even when the lookup fails, where the cases expect nullptr. Since a NULL interface
  // may also be installed, LocateStatus alone tells the two apart.
  void *LocateInterface;
  // Counts handles, not installations: the case with A and B on one handle makes two installs and
  // expects 1.
  size_t Handles;
};

class ProtocolInstall : public testing::TestWithParam<InstallCase> {};

TEST_P(ProtocolInstall, EndsInTheExpectedState) {
  const InstallCase &C = GetParam();
  ProtocolDatabase Db;
  std::vector<EFI_HANDLE> Slots;
  // Never registered with the database; its address serves as a foreign handle and later as a
  // non-null marker.
  uint64_t Foreign = 0;
  for (const InstallStep &S : C.Steps) {
    EFI_HANDLE Handle = nullptr;
    EFI_HANDLE *HandlePointer = &Handle;
    // Slot -1 matches no branch: Handle stays nullptr behind a valid pointer, which is how Install
    // is asked to make a new handle.
    if (S.Slot >= 0) {
      Handle = Slots.at(static_cast<size_t>(S.Slot));
    } else if (S.Slot == -2) {
      HandlePointer = nullptr;
    } else if (S.Slot == -3) {
      Handle = &Foreign;
    }
    // Taken before the call, as the failure branch needs the earlier count to compare with.
    const size_t InstancesBefore = Db.InstanceCount(*S.Guid);
    EXPECT_EQ(Db.Install(HandlePointer, *S.Guid, S.Interface), S.Expected);
    if (S.Expected == EFI_SUCCESS) {
      // For a new handle this also proves that Install wrote it back through HandlePointer;
      // otherwise Handle would still be nullptr here.
      EXPECT_TRUE(Db.IsInstalled(Handle, *S.Guid));
      if (S.Slot == -1) {
        Slots.push_back(Handle);
      }
    } else {
      EXPECT_EQ(Db.InstanceCount(*S.Guid), InstancesBefore) << "a failed install changes nothing";
    }
  }
  // Starts as a non-null address, so a nullptr afterwards shows that Locate cleared the output and
  // did not merely leave it alone.
  void *Found = &Foreign;
  EXPECT_EQ(Db.Locate(*C.LocateGuid, &Found), C.LocateStatus);
  EXPECT_EQ(Found, C.LocateInterface);
  EXPECT_EQ(Db.HandleCount(), C.Handles);
}

// In the duplicate case, step one creates slot 0 with gInterface1, step two tries A on slot 0
// again with gInterface2 and is refused. Locate must still give gInterface1 with 1 handle, so the
// refused interface has not replaced the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolInstall,
    testing::Values(
        InstallCase{"nothing installed: not found, NULL out", {}, &kProtocolA, EFI_NOT_FOUND, nullptr, 0},
        InstallCase{"a new handle is created", {{-1, &kProtocolA, &gInterface1, EFI_SUCCESS}},
                    &kProtocolA, EFI_SUCCESS, &gInterface1, 1},
        InstallCase{"a NULL interface is a valid installation", {{-1, &kProtocolA, nullptr, EFI_SUCCESS}},
                    &kProtocolA, EFI_SUCCESS, nullptr, 1},
        InstallCase{"a second GUID on a given handle",
                    {{-1, &kProtocolA, &gInterface1, EFI_SUCCESS}, {0, &kProtocolB, &gInterface2, EFI_SUCCESS}},
                    &kProtocolB, EFI_SUCCESS, &gInterface2, 1},
        InstallCase{"the same GUID twice on one handle fails",
                    {{-1, &kProtocolA, &gInterface1, EFI_SUCCESS},
                     {0, &kProtocolA, &gInterface2, EFI_INVALID_PARAMETER}},
                    &kProtocolA, EFI_SUCCESS, &gInterface1, 1},
        InstallCase{"the same GUID on two handles: the first installed is found",
                    {{-1, &kProtocolA, &gInterface1, EFI_SUCCESS},
                     {-1, &kProtocolA, &gInterface2, EFI_SUCCESS},
                     {-1, &kProtocolA, &gInterface3, EFI_SUCCESS}},
                    &kProtocolA, EFI_SUCCESS, &gInterface1, 3},
        InstallCase{"another GUID is not found", {{-1, &kProtocolA, &gInterface1, EFI_SUCCESS}},
                    &kProtocolB, EFI_NOT_FOUND, nullptr, 1},
        InstallCase{"a NULL handle pointer is refused", {{-2, &kProtocolA, &gInterface1, EFI_INVALID_PARAMETER}},
                    &kProtocolA, EFI_NOT_FOUND, nullptr, 0},
        InstallCase{"a handle this database never made is refused",
                    {{-3, &kProtocolA, &gInterface1, EFI_INVALID_PARAMETER}}, &kProtocolA, EFI_NOT_FOUND, nullptr,
                    0}),
    host::RowName);

// Notifications record what they were told.
struct Seen {
  // Copied by value, so the record does not depend on the Protocol pointer once the notification
  // has returned.
  EFI_GUID Guid;
  void *Interface;
  EFI_HANDLE Handle;
};
// Notification functions get no context argument, so they share state with the tests through these
// globals.
std::vector<Seen> gSeen;
// Points at the current fixture's database; SetUp sets it anew for each test, before any
// notification can run.
ProtocolDatabase *gDb;
// Must be the variable given to RegisterNotify for RecordAndCancel, because the notification
// cancels by the value found here.
void *gSelfCancelRegistration;

EFI_STATUS EFIAPI Record(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  gSeen.push_back({*Protocol, Interface, Handle});
  return EFI_SUCCESS;
}

// Cancels its own registration while Install is still notifying, so the database has to cope with
// its list changing during that pass. The GUID is fixed, so this works only when registered for
// kProtocolA.
EFI_STATUS EFIAPI RecordAndCancel(CONST EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle) {
  gSeen.push_back({*Protocol, Interface, Handle});
  return gDb->RegisterNotify(kProtocolA, nullptr, &gSelfCancelRegistration);
}

// Calls Install from inside another Install. It is meant to be registered for A: registered for B,
// its own installation would trigger it again without end.
EFI_STATUS EFIAPI InstallB(CONST EFI_GUID *, VOID *, EFI_HANDLE) {
  EFI_HANDLE Handle = nullptr;
  return gDb->Install(&Handle, kProtocolB, &gInterface3);
}

class ProtocolNotify : public testing::Test {
 protected:
  void SetUp() override {
    // gSeen outlives the fixture, so entries of an earlier test would otherwise be counted here.
    gSeen.clear();
    gDb = &Db;
  }
  ProtocolDatabase Db;
};

TEST_F(ProtocolNotify, RunsOnEveryLaterInstallOfItsGuidOnly) {
  EFI_HANDLE Early = nullptr;
  ASSERT_EQ(Db.Install(&Early, kProtocolA, &gInterface1), EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, Record, &Registration), EFI_SUCCESS);
  // The value is used below as the key for Locate, where a null would not identify a registration.
  ASSERT_NE(Registration, nullptr);
  EXPECT_TRUE(gSeen.empty()) << "an earlier installation is not reported";

  EFI_HANDLE H2 = nullptr, H3 = nullptr, Other = nullptr;
  ASSERT_EQ(Db.Install(&H2, kProtocolA, &gInterface2), EFI_SUCCESS);
  // Placed between the two A installs: a database that ignored the GUID would report three entries
  // instead of two.
  ASSERT_EQ(Db.Install(&Other, kProtocolB, &gInterface1), EFI_SUCCESS);
  ASSERT_EQ(Db.Install(&H3, kProtocolA, &gInterface3), EFI_SUCCESS);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].Interface, &gInterface2);
  EXPECT_EQ(gSeen[0].Handle, H2);
  EXPECT_TRUE(GuidsEqual(gSeen[0].Guid, kProtocolA));
  EXPECT_EQ(gSeen[1].Interface, &gInterface3);
  EXPECT_EQ(gSeen[1].Handle, H3);

  // A failed install notifies nobody.
  EXPECT_EQ(Db.Install(&H3, kProtocolA, &gInterface1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gSeen.size(), 2u);

  // With the registration, Locate hands out the instances installed since, in order.
  void *Found = nullptr;
  // The registration keeps a position that each call moves on: first gInterface2, then
  // gInterface3, then EFI_NOT_FOUND. gInterface1 is not handed out, as it was installed before the
  // registration.
  EXPECT_EQ(Db.Locate(kProtocolA, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &gInterface2);
  EXPECT_EQ(Db.Locate(kProtocolA, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &gInterface3);
  EXPECT_EQ(Db.Locate(kProtocolA, Registration, &Found), EFI_NOT_FOUND);
}

TEST_F(ProtocolNotify, CancelWithNullFunctionStopsIt) {
  void *Registration = nullptr;
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, Record, &Registration), EFI_SUCCESS);
  // With a null function the last argument is an input: the registration to cancel is read from
  // it.
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, nullptr, &Registration), EFI_SUCCESS);
  EXPECT_EQ(Db.NotifyCount(), 0u);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Db.Install(&Handle, kProtocolA, &gInterface1), EFI_SUCCESS);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_EQ(Db.RegisterNotify(kProtocolA, nullptr, &Registration), EFI_NOT_FOUND) << "already cancelled";
  // Without a place to store the registration the caller could never cancel it, so the call is
  // refused.
  EXPECT_EQ(Db.RegisterNotify(kProtocolA, Record, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolNotify, ANotificationMayCancelItselfOrInstallAnother) {
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, RecordAndCancel, &gSelfCancelRegistration), EFI_SUCCESS);
  void *OnB = nullptr, *InstallsB = nullptr;
  ASSERT_EQ(Db.RegisterNotify(kProtocolB, Record, &OnB), EFI_SUCCESS);
  // Registered after RecordAndCancel on purpose: the checks below expect A at index 0 and B at
  // index 1, which holds only if notifications run in registration order.
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, InstallB, &InstallsB), EFI_SUCCESS);

  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(Db.Install(&H1, kProtocolA, &gInterface1), EFI_SUCCESS);
  // RecordAndCancel saw A and cancelled itself; InstallB installed B, which Record saw.
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_TRUE(GuidsEqual(gSeen[0].Guid, kProtocolA));
  EXPECT_TRUE(GuidsEqual(gSeen[1].Guid, kProtocolB));
  EXPECT_EQ(gSeen[1].Interface, &gInterface3);

  // The count goes from 2 to 3: InstallB runs again and its B is recorded, while A itself no
  // longer is.
  ASSERT_EQ(Db.Install(&H2, kProtocolA, &gInterface2), EFI_SUCCESS);
  ASSERT_EQ(gSeen.size(), 3u) << "only the B installed by InstallB again; the cancelled one stays quiet";
  EXPECT_TRUE(GuidsEqual(gSeen[2].Guid, kProtocolB));
  // One B for each of the two A installs, both on handles of their own.
  EXPECT_EQ(Db.InstanceCount(kProtocolB), 2u);
}

TEST_F(ProtocolNotify, UninstallThenInstallAgainNotifiesAgain) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Db.Install(&Handle, kProtocolA, &gInterface1), EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(Db.RegisterNotify(kProtocolA, Record, &Registration), EFI_SUCCESS);
  // Names the interface as well as the GUID, matching what was installed on this handle.
  ASSERT_EQ(Db.Uninstall(Handle, kProtocolA, &gInterface1), EFI_SUCCESS);
  EXPECT_EQ(Db.HandleCount(), 0u) << "a handle without protocols is gone";
  void *Found = nullptr;
  EXPECT_EQ(Db.Locate(kProtocolA, &Found), EFI_NOT_FOUND);
  // Removing the last protocol removed the handle too, so the same call now finds nothing.
  EXPECT_EQ(Db.Uninstall(Handle, kProtocolA, &gInterface1), EFI_NOT_FOUND);

  // Handle still holds the removed handle's value. Clearing it makes the next Install create a new
  // handle.
  Handle = nullptr;
  ASSERT_EQ(Db.Install(&Handle, kProtocolA, &gInterface2), EFI_SUCCESS);
  // One entry, not two: the first install came before the registration, and the registration
  // outlives the uninstall.
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].Interface, &gInterface2);
}

}  // namespace
}  // namespace host
