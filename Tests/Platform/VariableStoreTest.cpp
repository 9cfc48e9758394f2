// Variable services semantics and the store's file: size probe, not found, argument
// checks, deletion, and a save/load round trip; a damaged file is refused whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Platform/PcdDatabase.h"
#include "Platform/VariableStore.h"
#include "Support/RowName.h"

namespace host {
namespace {

// The same GUID appears in text form in the damaged-file entries below, so both must change
// together.
const EFI_GUID kVendor = {0xfbc11d3f, 0x3a3b, 0x4a6f, {0xad, 0xec, 0x3d, 0x98, 0x18, 0x20, 0xb7, 0x89}};
const EFI_GUID kOtherVendor = {0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43}};
// The three flags are 1, 2 and 4, which add up to the 7 written as a plain number in the JSON
// entries.
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Set and Get take this UTF-16 form, while Put and Find take the same name as a narrow string.
// Tests that mix them rely on both reaching one variable.
const CHAR16 kName[] = u"IpmiMultiInterface";

TEST(VariableStore, SizeProbeThenReadThenNotFound) {
  VariableStore Store;
  const uint8_t Value[5] = {0, 3, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(Store.Set(kName, &kVendor, kNvBsRt, sizeof(Value), Value), EFI_SUCCESS);

  // Size goes in as the buffer's capacity and comes out as the variable's size. With 0 going in, a
  // null buffer is accepted, and size and attributes are reported along with the error.
  UINTN Size = 0;
  uint32_t ProbedAttributes = 0;
  EXPECT_EQ(Store.Get(kName, &kVendor, &ProbedAttributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(ProbedAttributes, kNvBsRt);
  // One byte short of the five stored, to check the boundary. The 0xAA fill differs from the
  // stored first byte 0, so a partial copy would show.
  Size = 4;
  uint8_t Small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(Store.Get(kName, &kVendor, nullptr, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Small[0], 0xAA) << "nothing written into too small a buffer";

  uint8_t Buffer[8] = {};
  uint32_t Attributes = 0;
  // Set again before the call because the refused read left 5 here. Going in as 8, it must come
  // back as 5, the variable's size and not the buffer's.
  Size = sizeof(Buffer);
  ASSERT_EQ(Store.Get(kName, &kVendor, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Buffer[1], 3);

  // Size is 5 and the buffer holds 8, so the refusal can come only from the key.
  EXPECT_EQ(Store.Get(kName, &kOtherVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND) << "vendor GUID is part of the key";
  EXPECT_EQ(Store.Get(u"ipmimultiinterface", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND) << "names are exact";
}

// Argument and state rules of Get and Set.
struct SetCase {
  const char *Shows;
  bool Exists;  // the variable exists (5 bytes, attributes 7) before the call
  uint32_t Attributes;
  // Zero asks for deletion, whatever valid attributes come with it.
  UINTN Size;
  // Passes a null pointer while Size keeps its value, so the two contradict each other.
  bool NullData;
  EFI_STATUS Expected;
  bool ExistsAfter;
};

class VariableSet : public testing::TestWithParam<SetCase> {};

TEST_P(VariableSet, FollowsTheRule) {
  const SetCase &C = GetParam();
  VariableStore Store;
  // Kept small so that the case with 65 bytes is just one over the limit.
  Store.MaxVariableSize = 64;
  if (C.Exists) {
    // Seeds the variable without using Set, which is the call under test.
    Store.Put("IpmiMultiInterface", kVendor, kNvBsRt, {1, 2, 3, 4, 5});
  }
  // The fill byte does not occur in the seeded 1 to 5, so old and new contents cannot be confused.
  // For size 0 the vector is empty and data() may be null, so deletion must not depend on the
  // pointer.
  const std::vector<uint8_t> Data(C.Size, 0x5A);
  EXPECT_EQ(Store.Set(kName, &kVendor, C.Attributes, C.Size, C.NullData ? nullptr : Data.data()), C.Expected);
  const auto After = Store.Find("IpmiMultiInterface", kVendor);
  EXPECT_EQ(After.has_value(), C.ExistsAfter);
  // The Exists condition is needed because After is empty when a refused call had no variable to
  // begin with.
  if (C.Expected != EFI_SUCCESS && C.Exists) {
    EXPECT_EQ(After->Data, (std::vector<uint8_t>{1, 2, 3, 4, 5})) << "a refused set changes nothing";
  }
  if (C.Expected == EFI_SUCCESS && C.ExistsAfter) {
    EXPECT_EQ(After->Data, Data);
  }
}

// Deletion has two forms: size 0 with attributes 7, and attributes 0 with size 3, where the size
// is ignored. Attributes 2 on a variable stored with 7 neither change nor delete it but give
// EFI_INVALID_PARAMETER. The same deletion request on an absent variable is EFI_NOT_FOUND, not
// success.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariableSet,
    testing::Values(SetCase{"CreateNew", false, kNvBsRt, 3, false, EFI_SUCCESS, true},
                    SetCase{"ReplaceWithOtherSize", true, kNvBsRt, 9, false, EFI_SUCCESS, true},
                    SetCase{"SizeZeroDeletes", true, kNvBsRt, 0, false, EFI_SUCCESS, false},
                    SetCase{"AttributesZeroDeletes", true, 0, 3, false, EFI_SUCCESS, false},
                    SetCase{"DeletingAnAbsentVariableIsNotFound", false, kNvBsRt, 0, false, EFI_NOT_FOUND, false},
                    SetCase{"OtherAttributesOnAnExistingVariable", true, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, false,
                            EFI_INVALID_PARAMETER, true},
                    SetCase{"RuntimeWithoutBootServiceAccess", false, EFI_VARIABLE_RUNTIME_ACCESS, 3, false,
                            EFI_INVALID_PARAMETER, false},
                    SetCase{"DataNullWithASize", true, kNvBsRt, 3, true, EFI_INVALID_PARAMETER, true},
                    SetCase{"LargerThanTheStoreTakes", true, kNvBsRt, 65, false, EFI_OUT_OF_RESOURCES, true}),
    host::RowName);

TEST(VariableStore, GetRefusesMissingArgumentsAndInjectedFailuresWin) {
  VariableStore Store;
  Store.Put("EFIDebug", kVendor, kNvBsRt, {1, 2, 3, 4});
  // Exactly the stored size, so none of the refusals below can be blamed on a short buffer.
  UINTN Size = 4;
  uint8_t Buffer[4];
  EXPECT_EQ(Store.Get(nullptr, &kVendor, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Get(u"EFIDebug", nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Get(u"EFIDebug", &kVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.Get(u"EFIDebug", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER)
      << "size large enough but no buffer";
  // This call is otherwise valid, so the status can come only from the injected failure.
  Store.FailGet = EFI_DEVICE_ERROR;
  EXPECT_EQ(Store.Get(u"EFIDebug", &kVendor, nullptr, &Size, Buffer), EFI_DEVICE_ERROR);
  Store.FailSet = EFI_WRITE_PROTECTED;
  EXPECT_EQ(Store.Set(u"EFIDebug", &kVendor, kNvBsRt, 4, Buffer), EFI_WRITE_PROTECTED);
  // Four refused calls and one injected failure: calls are counted whatever their outcome.
  EXPECT_EQ(Store.GetCount, 5u);
  EXPECT_EQ(Store.SetCount, 1u);
}

TEST(VariableStore, NameWalkVisitsEveryVariableOnceAndChecksSizes) {
  VariableStore Store;
  Store.Put("B", kVendor, kNvBsRt, {1});
  Store.Put("LongerName", kVendor, kNvBsRt, {2});
  Store.Put("B", kOtherVendor, kNvBsRt, {3});
  // An empty name asks for the first variable. Sixteen units leave room for "LongerName", which
  // needs eleven with its terminator.
  CHAR16 Name[16] = {0};
  // Name and Vendor are overwritten by each answer and go back in unchanged as the current
  // position, so the loop must not touch them.
  EFI_GUID Vendor{};
  std::vector<std::pair<std::u16string, std::string>> Seen;
  for (;;) {
    // Reset in each round, since the previous call replaced the capacity with the length of the
    // name it returned.
    UINTN Size = sizeof(Name);
    const EFI_STATUS Status = Store.GetNextName(&Size, Name, &Vendor);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    // Ends a walk that never reports its end: the fifth successful answer finds four entries here
    // and fails the test.
    ASSERT_LE(Seen.size(), 3u);
    // In bytes with the terminator: "B" gives (1 + 1) * 2 = 4.
    EXPECT_EQ(Size, (std::u16string(Name).size() + 1) * sizeof(CHAR16));
    // The GUID is stored as a string so that the pairs can be compared directly; "B" occurs under
    // two vendors and is told apart only by it.
    Seen.push_back({Name, GuidKey(Vendor)});
  }
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_NE(Seen[0], Seen[1]);
  EXPECT_NE(Seen[1], Seen[2]);

  // Too small a buffer answers the size: after "B" of kVendor comes "LongerName".
  CHAR16 Small[3] = {u'B', 0, 0};
  // Six bytes, while the next name needs 22.
  UINTN SmallSize = sizeof(Small);
  EFI_GUID Current = kVendor;
  EXPECT_EQ(Store.GetNextName(&SmallSize, Small, &Current), EFI_BUFFER_TOO_SMALL);
  // The literal's size includes its terminator: 11 units of two bytes are 22.
  EXPECT_EQ(SmallSize, sizeof(u"LongerName"));
  EXPECT_EQ(Small[0], u'B') << "the caller's name is left as it was";
  // An unknown or unterminated current name is refused.
  CHAR16 Unknown[] = u"Nope";
  UINTN UnknownSize = sizeof(Unknown);
  // Vendor still holds the last GUID of the walk, but no vendor has a variable of this name, so
  // the answer does not depend on the walk's order.
  EXPECT_EQ(Store.GetNextName(&UnknownSize, Unknown, &Vendor), EFI_INVALID_PARAMETER);
  // Both units are letters, so no terminator lies within the given size and the name must be
  // refused without reading past it.
  CHAR16 Unterminated[2] = {u'B', u'B'};
  UINTN UnterminatedSize = sizeof(Unterminated);
  EXPECT_EQ(Store.GetNextName(&UnterminatedSize, Unterminated, &Vendor), EFI_INVALID_PARAMETER);
}

class VariableFile : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and tests from sharing a directory.
    Dir = std::filesystem::temp_directory_path() /
          ("variable-store-test-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    // A parameterised test's name contains a slash, which makes a nested path, so the intermediate
    // directories have to be created too.
    std::filesystem::create_directories(Dir);
    Path = (Dir / "variables.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test loads it. Binary mode keeps the text byte for byte.
  void Write(const std::string &Text) { std::ofstream(Path, std::ios::binary) << Text; }

  std::filesystem::path Dir;
  // Only a name until Write or Save creates the file; the missing-file test depends on that.
  std::string Path;
};

TEST_F(VariableFile, SaveLoadRoundTripKeepsNamesGuidsAttributesAndBytes) {
  VariableStore Store;
  // Includes a zero byte and bytes of 0x80 and above, which would be lost or changed if the data
  // were handled as text.
  Store.Put("IpmiMultiInterface", kVendor, kNvBsRt, {0, 3, 0xFF, 0x00, 0x80});
  Store.Put("EFIDebug", kOtherVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0xFF, 0xFF, 0xFF, 0xFF});
  Store.Put("Grüße", kVendor, kNvBsRt, {7});
  std::string Error;
  ASSERT_TRUE(Store.Save(Path, &Error)) << Error;
  // The directory was empty before, so the one entry is the saved file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 1) << "no temporary file left behind";

  VariableStore Loaded;
  // Present in this store but not in the file, to tell replacing from merging: a merge would give
  // 4 variables.
  Loaded.Put("Stale", kVendor, kNvBsRt, {1});
  ASSERT_TRUE(Loaded.Load(Path, &Error)) << Error;
  EXPECT_EQ(Loaded.Count(), 3u) << "loading replaces the whole store";
  EXPECT_FALSE(Loaded.Find("Stale", kVendor).has_value());
  const auto Multi = Loaded.Find("IpmiMultiInterface", kVendor);
  ASSERT_TRUE(Multi.has_value());
  EXPECT_EQ(Multi->Attributes, kNvBsRt);
  EXPECT_EQ(Multi->Data, (std::vector<uint8_t>{0, 3, 0xFF, 0x00, 0x80}));
  EXPECT_EQ(Loaded.Find("EFIDebug", kOtherVendor)->Attributes, uint32_t{EFI_VARIABLE_BOOTSERVICE_ACCESS});
  UINTN Size = 0;
  // Asks with the UTF-16 name for what was stored under a narrow one, so the non-ASCII letters
  // must survive both the file and the conversion.
  EXPECT_EQ(Loaded.Get(u"Grüße", &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 1u);
}

TEST_F(VariableFile, SaveToAnUnwritablePlaceFailsWithAMessage) {
  VariableStore Store;
  Store.Put("A", kVendor, kNvBsRt, {1});
  std::string Error;
  // The directory "missing" is never made, so the file cannot be created there.
  EXPECT_FALSE(Store.Save((Dir / "missing" / "variables.json").string(), &Error));
  EXPECT_NE(Error.find("cannot create"), std::string::npos) << Error;
}

struct DamagedCase {
  const char *Shows;
  // Written up to its terminator, so "" makes an existing but empty file, a different case from no
  // file at all.
  const char *Text;
  const char *Message;  // part of the error text
};

// VariableFile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DamagedFile : public VariableFile, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, IsRefusedWithAMessageAndChangesNothing) {
  const DamagedCase &C = GetParam();
  Write(C.Text);
  VariableStore Store;
  // Differs in name from the entries in the damaged texts, so a partial load would show up in the
  // count even if this variable survived.
  Store.Put("Kept", kVendor, kNvBsRt, {1, 2});
  std::string Error;
  EXPECT_FALSE(Store.Load(Path, &Error));
  EXPECT_NE(Error.find(C.Message), std::string::npos) << Error;
  EXPECT_EQ(Store.Count(), 1u);
  ASSERT_TRUE(Store.Find("Kept", kVendor).has_value());
  EXPECT_EQ(Store.Find("Kept", kVendor)->Data, (std::vector<uint8_t>{1, 2}));
}

// Joined by adjacent string literals, so Entries must itself be a literal or a sequence of them.
#define VARIABLE_FILE(Entries) R"({"format":"ipmi-variable-store","version":1,"variables":[)" Entries "]}"
// A well-formed entry with the two data bytes 1 and 2, used where the fault must lie elsewhere in
// the file.
#define GOOD_ENTRY R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":7,"data":"0102"})"

// MissingField puts a good entry first, so its message must name variable 1, counting from 0, and
// the good one must not be kept either. A negative attribute value is reported like a missing
// field, while 256 is a proper number and fails later as invalid attributes. The malformed GUID is
// one digit short, and "012" is an odd number of hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    testing::Values(
        DamagedCase{"Truncated", R"({"format":"ipmi-variable-store","version":1,"variables":[{"name")", "not valid JSON"},
        DamagedCase{"Empty", "", "not valid JSON"},
        DamagedCase{"SomeOtherDocument", R"({"hello":1})", "not a variable store file"},
        DamagedCase{"FormatOfAnotherType", R"({"format":["ipmi-variable-store"],"version":1,"variables":[]})",
                    "not a variable store file"},
        DamagedCase{"UnknownVersion", R"({"format":"ipmi-variable-store","version":2,"variables":[]})",
                    "unknown version"},
        DamagedCase{"NoList", R"({"format":"ipmi-variable-store","version":1})", "no variable list"},
        DamagedCase{"MissingField",
                    VARIABLE_FILE(GOOD_ENTRY R"(,{"name":"B","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789"})"),
                    "variable 1 lacks"},
        DamagedCase{"MalformedGuid",
                    VARIABLE_FILE(R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B78","attributes":7,"data":"01"})"),
                    "malformed guid"},
        DamagedCase{"OddHex",
                    VARIABLE_FILE(R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":7,"data":"012"})"),
                    "malformed, empty or oversized data"},
        DamagedCase{"NotHex",
                    VARIABLE_FILE(R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":7,"data":"zz"})"),
                    "malformed, empty or oversized data"},
        DamagedCase{"NegativeAttributes",
                    VARIABLE_FILE(R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":-1,"data":"01"})"),
                    "variable 0 lacks"},
        DamagedCase{"UnknownAttributeBits",
                    VARIABLE_FILE(R"({"name":"A","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":256,"data":"01"})"),
                    "invalid attributes"},
        DamagedCase{"EmptyName",
                    VARIABLE_FILE(R"({"name":"","guid":"FBC11D3F-3A3B-4A6F-ADEC-3D981820B789","attributes":7,"data":"01"})"),
                    "empty or invalid name"},
        DamagedCase{"RepeatedVariable", VARIABLE_FILE(GOOD_ENTRY "," GOOD_ENTRY), "repeats an earlier variable"}),
    host::RowName);

TEST_F(VariableFile, AMissingFileIsRefused) {
  VariableStore Store;
  std::string Error;
  EXPECT_FALSE(Store.Load(Path, &Error));
  EXPECT_NE(Error.find("cannot open"), std::string::npos) << Error;
}

}  // namespace
}  // namespace host
