// The list of operations that wait for the next start of Windows, as the setup program reads
// and rewrites it to cancel what would undo an installation.
#include "pending_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The value's data as Windows writes it: each source and destination ends in a zero, the
// list in one more.
std::vector<wchar_t> Data(const std::vector<std::wstring>& strings) {
  std::vector<wchar_t> v;
  for (const std::wstring& s : strings) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(L'\0');
  }
  v.push_back(L'\0');
  return v;
}

const wchar_t kDir[] = L"C:\\Program Files\\Corvane Camera";

TEST(PendingOperations, ADeleteEndsInAnEmptyDestinationThatDoesNotEndTheList) {
  // Deletes (empty destination) before and after a rename: an empty string is not the end.
  const std::vector<wchar_t> data =
      Data({L"\\??\\C:\\a.tmp", L"", L"\\??\\C:\\b.new", L"!\\??\\C:\\b.dll", L"\\??\\C:\\c", L""});
  const std::vector<PendingOperation> ops = ParsePendingOperations(data.data(), data.size());
  ASSERT_EQ(3u, ops.size());
  EXPECT_EQ(L"\\??\\C:\\a.tmp", ops[0].strSource);
  EXPECT_EQ(L"", ops[0].strDestination);
  EXPECT_EQ(L"!\\??\\C:\\b.dll", ops[1].strDestination);
  EXPECT_EQ(L"\\??\\C:\\c", ops[2].strSource);
  EXPECT_EQ(L"", ops[2].strDestination);
  EXPECT_EQ(data, FormatPendingOperations(ops));
}

TEST(PendingOperations, DataCutShortOrWithoutTheClosingZeroIsReadAsFarAsItGoes) {
  const std::wstring s = L"\\??\\C:\\a";
  std::vector<wchar_t> data(s.begin(), s.end());  // no zero at all
  std::vector<PendingOperation> ops = ParsePendingOperations(data.data(), data.size());
  ASSERT_EQ(1u, ops.size());
  EXPECT_EQ(s, ops[0].strSource);
  EXPECT_EQ(L"", ops[0].strDestination);
  EXPECT_TRUE(ParsePendingOperations(nullptr, 4).empty());
  const wchar_t empty[] = {L'\0', L'\0'};
  EXPECT_TRUE(ParsePendingOperations(empty, 2).empty());
  EXPECT_EQ(std::vector<wchar_t>{L'\0'}, FormatPendingOperations({}));
}

struct TouchCase {
  const wchar_t* source;
  const wchar_t* destination;
  bool touches;
};

class TouchesTheInstallation : public ::testing::TestWithParam<TouchCase> {};

TEST_P(TouchesTheInstallation, ByItsSourceOrDestination) {
  const TouchCase& c = GetParam();
  EXPECT_EQ(c.touches, TouchesDirectory({c.source, c.destination}, kDir))
      << "source " << testing::PrintToString(std::wstring(c.source)) << " destination "
      << testing::PrintToString(std::wstring(c.destination));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TouchesTheInstallation,
    ::testing::Values(
        // An uninstall's deletions: a filter in use, the uninstaller, the directory itself.
        TouchCase{L"\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX", L"", true},
        TouchCase{L"\\??\\C:\\PROGRAM FILES\\corvane camera\\Uninstall.exe", L"", true},
        TouchCase{L"\\??\\C:\\Program Files\\Corvane Camera", L"", true},
        TouchCase{L"\\??\\C:\\Program Files\\Corvane Camera\\", L"", true},
        // An upgrade's rename of a new file into place.
        TouchCase{L"\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX.corva-new",
                  L"!\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX", true},
        // Something moved into the installation from elsewhere.
        TouchCase{L"\\??\\C:\\Temp\\x.dll", L"!\\??\\C:\\Program Files\\Corvane Camera\\x.dll",
                  true},
        // Deeper down still belongs to it.
        TouchCase{L"C:\\Program Files\\Corvane Camera\\sub\\f", L"", true},
        // Other programs' operations stay, also those of a directory with a longer name.
        TouchCase{L"\\??\\C:\\Program Files\\Corvane Camera 2\\CorvaCap.AX", L"", false},
        TouchCase{L"\\??\\C:\\Program Files\\Corvane", L"", false},
        TouchCase{L"\\??\\C:\\Windows\\Temp\\nsu1.tmp", L"", false},
        TouchCase{L"\\??\\C:\\a.new", L"!\\??\\C:\\Program Files\\Other\\a", false}));

TEST(PendingOperations, OnlyTheInstallationsOperationsAreDroppedAndTheRestKeepTheirOrder) {
  const std::vector<wchar_t> data = Data({
      L"\\??\\C:\\Windows\\Temp\\other.tmp",
      L"",
      L"\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX",
      L"",
      L"\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX.corva-new",
      L"!\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX",
      L"\\??\\C:\\x.new",
      L"!\\??\\C:\\x.dll",
      L"\\??\\C:\\Program Files\\Corvane Camera",
      L"",
  });
  std::vector<PendingOperation> ops = ParsePendingOperations(data.data(), data.size());
  const std::vector<PendingOperation> dropped = DropOperationsOn(&ops, kDir);
  ASSERT_EQ(3u, dropped.size());
  EXPECT_EQ(L"\\??\\C:\\Program Files\\Corvane Camera\\CorvaCap.AX", dropped[0].strSource);
  EXPECT_EQ(L"\\??\\C:\\Program Files\\Corvane Camera", dropped[2].strSource);
  EXPECT_EQ(
      Data({L"\\??\\C:\\Windows\\Temp\\other.tmp", L"", L"\\??\\C:\\x.new", L"!\\??\\C:\\x.dll"}),
      FormatPendingOperations(ops));
}

TEST(PendingOperations, PlainPathsLoseTheReplaceMarkAndTheNativePrefix) {
  EXPECT_EQ(L"C:\\a", PlainPendingPath(L"!\\??\\C:\\a"));
  EXPECT_EQ(L"C:\\a", PlainPendingPath(L"\\??\\C:\\a"));
  EXPECT_EQ(L"C:\\a", PlainPendingPath(L"C:\\a"));
  EXPECT_EQ(L"", PlainPendingPath(L""));
}

}  // namespace
