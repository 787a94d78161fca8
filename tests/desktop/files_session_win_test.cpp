// The file operations through the dispatcher and the policy guard together,
// on the files tests/wine/file_layout.sh lays out: what the guard allows is
// what the operations open, links that lead out are refused, and hostile
// path forms neither read nor write outside the allowed folders. (Wine moves
// a link's target when the link is renamed, so a link swapped in after the
// check is tested on Linux, in files_session_host_test.cpp.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "calls/dispatch.h"
#include "desktop/file_calls.h"
#include "desktop/guarded_files.h"
#include "platform/win/text_win.h"
#include "policy/guard.h"

namespace orvik::desk {
namespace {

// Every path in these tests is built on this root, so it must match the folder the layout script
// creates.
const std::string kRoot = "C:\\orvik-files";
// The content of outside\secret.txt, without its trailing newline; any read that returns this text
// has reached outside the allowed folders.
const std::string kSecret = "SECRET-OUTSIDE";

// GetFileAttributesW answers INVALID_FILE_ATTRIBUTES for a missing path, so without the ready
// marker SetUp skips instead of failing every test.
bool filesLayoutReady() { return GetFileAttributesW(L"C:\\orvik-files\\ready") != INVALID_FILE_ATTRIBUTES; }

// Turns a string into a JSON string value, so paths full of backslashes can go straight into the
// call's argument array.
std::string json(const std::string& s) {
  std::string out;
  (void)encodeValue(out, s);
  return out;
}

// Gives the 8.3 short spelling of a path, a second name for the same folder. On failure
// GetShortPathNameW returns 0 and the result is empty.
std::string shortName(const std::string& path) {
  std::wstring buf(1024, L'\0');
  DWORD n = GetShortPathNameW(platform::toWide(path).c_str(), buf.data(), 1024);
  buf.resize(n);
  return platform::toUtf8(buf);
}

// Sorted, so two listings of the same folder compare equal whatever order the directory iterator
// yields.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Approving POHODA\Pohoda.exe is what lets the reads under POHODA below pass the guard.
    if (!filesLayoutReady()) GTEST_SKIP() << "no file layout in this prefix (tests/wine/file_layout.sh)";
    guard.approve(kRoot + "\\POHODA\\Pohoda.exe");
    addFileOperations(table, calls);
  }

  // The answer's results: the first one decoded as T and the error text.
  template <class T>
  std::pair<T, std::string> call(const std::string& name, const std::vector<std::string>& args) {
    // Arguments must already be JSON text: paths go through json(), and numbers such as FileTail's
    // length are passed bare.
    std::string text = R"({"n":")" + name + R"(","a":[)";
    for (size_t i = 0; i < args.size(); ++i) text += (i ? "," : "") + args[i];
    text += "]}";
    // Every query the dispatcher raises goes through check, so the guard judges each call before
    // the operation runs.
    Reply r = Dispatcher(table).dispatchJSON(text, check);
    // A non-empty status means dispatch itself failed, as distinct from an operation that returns
    // an error value.
    EXPECT_EQ(r.status, "") << name << " " << r.msg;
    if (r.results.empty()) return {T{}, "no results"};
    // The error is the last result. For ErrorValue it is the only one, so decoding the first
    // result as T is skipped.
    auto err = decodeValue<ErrorValue>(r.results.back());
    T first{};
    if constexpr (!std::is_same_v<T, ErrorValue>) {
      auto v = decodeValue<T>(r.results.front());
      if (v) first = *v;
    }
    // Empty text when the error result decodes to no error.
    return {first, err && *err ? (*err)->message : ""};
  }

  // Declared before bounds so it is constructed first, since members are built in declaration
  // order and bounds is made from it.
  policy::Guard guard{kRoot + "\\work"};
  // Holds the guard-backed bounds for the whole test; calls is built after it with no bounds of
  // its own.
  ScopedFileBounds bounds{guardedFiles(guard)};
  FileCalls calls;
  CallTable table;
  CallGuard check = [this](const GuardQuery& q) { return guard.check(q); };
};

TEST_F(FilesSession, ReadsInTheProgramsFolderAndWritesInTheWorkFolder) {
  auto [data, err] = call<Bytes>("ReadFile", {json(kRoot + "\\POHODA\\data.db")});
  EXPECT_EQ(err, "");
  EXPECT_EQ(data.value(), "program data\n");
  EXPECT_EQ(call<Bytes>("ReadFile", {json(kRoot + "\\outside\\secret.txt")}).second,
            "policy: ReadFile: C:\\orvik-files\\outside\\secret.txt is outside the program's folders");
  // The bytes written are read back from the work folder just below.
  EXPECT_EQ(call<ErrorValue>("WriteFile", {json(kRoot + "\\work\\note.txt"), R"("bm90ZQ==")"}).second, "");
  std::ifstream in(kRoot + "\\work\\note.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "note");
  EXPECT_EQ(call<ErrorValue>("WriteFile", {json(kRoot + "\\POHODA\\note.txt"), R"("bm90ZQ==")"}).second,
            "policy: WriteFile: only in the app's folder");
  EXPECT_FALSE(std::filesystem::exists(kRoot + "\\POHODA\\note.txt"));
}

TEST_F(FilesSession, ALinkNamedLikeADocumentIsNotRead) {
  // The guard already judges the link by where it leads.
  EXPECT_EQ(call<Bytes>("ReadDocument", {json(kRoot + "\\docs\\x.pdf")}).second,
            "policy: ReadDocument: a document file's full path, with POHODA or PAMICA");
  EXPECT_EQ(call<FileInfo>("CopyDocument", {json(kRoot + "\\docs\\x.pdf"), json(kRoot + "\\outside")}).second,
            "policy: CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA");
  auto [copy, err] = call<FileInfo>("CopyDocument", {json(kRoot + "\\docs\\invoice.pdf"), json(kRoot + "\\outside")});
  EXPECT_EQ(err, "");
  EXPECT_EQ(copy.name, "invoice.pdf");
  EXPECT_TRUE(std::filesystem::exists(kRoot + "\\outside\\invoice.pdf"));
  // Removes the copy so the next run finds outside as the layout left it.
  std::filesystem::remove(kRoot + "\\outside\\invoice.pdf");
}

TEST_F(FilesSession, HostilePathsNeitherReadNorWriteOutside) {
  const std::string out = kRoot + "\\outside";
  // Reaching outside by its short name must be refused like its long name.
  const std::string shortOut = shortName(out);
  // Snapshots of both folders, compared at the end to prove nothing was created or removed.
  auto before = listing(out);
  auto program = listing(kRoot + "\\POHODA");
  // Dot-dot segments, forward slashes, doubled separators, stream suffixes, trailing dots and
  // spaces, device names, device and extended prefixes, GLOBALROOT, admin shares, a drive-relative
  // path and a short name.
  std::vector<std::string> reads = {
      kRoot + "\\POHODA\\..\\outside\\secret.txt",
      kRoot + "\\POHODA\\out\\secret.txt",
      kRoot + "\\POHODA\\out\\..\\outside\\secret.txt",
      "C:/orvik-files/POHODA/../outside/secret.txt",
      kRoot + "\\POHODA\\\\..\\\\outside\\secret.txt",
      kRoot + "\\POHODA\\data.db::$DATA",
      kRoot + "\\POHODA:stream",
      kRoot + "\\POHODA\\data.db. . ",
      kRoot + "\\POHODA\\CON",
      kRoot + "\\POHODA\\NUL",
      kRoot + "\\POHODA\\COM1",
      "\\\\.\\C:\\orvik-files\\outside\\secret.txt",
      "\\\\?\\C:\\orvik-files\\POHODA\\..\\outside\\secret.txt",
      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\orvik-files\\outside\\secret.txt",
      "\\\\localhost\\C$\\orvik-files\\outside\\secret.txt",
      "\\\\?\\UNC\\localhost\\C$\\orvik-files\\outside\\secret.txt",
      "C:orvik-files\\outside\\secret.txt",
      shortOut + "\\secret.txt",
      kRoot + "\\POHODA\\later\\secret.txt",
  };
  for (const auto& p : reads) {
    for (const char* name : {"ReadFile", "FileTail"}) {
      std::vector<std::string> args{json(p)};
      if (std::string(name) == "FileTail") args.push_back("100");
      auto [data, err] = call<Bytes>(name, args);
      // A refusal and a harmless read both pass; only the secret text appearing in the data fails.
      EXPECT_EQ(data.value().find(kSecret), std::string::npos) << name << " " << p;
    }
    auto [facts, err] = call<FileInfo>("Stat", {json(p)});
    // Stat is held to an error only when its answer names secret.txt.
    if (facts.name == "secret.txt") {
      EXPECT_NE(err, "") << "Stat " << p;
    }
  }
  std::vector<std::string> writes = {
      kRoot + "\\work\\..\\outside\\planted.txt",
      kRoot + "\\work\\up\\planted.txt",
      kRoot + "\\work\\later\\planted.txt",
      kRoot + "\\work\\up\\new\\deeper",
      "C:/orvik-files/work/../outside/planted.txt",
      "\\\\?\\C:\\orvik-files\\work\\..\\outside\\planted.txt",
      "\\\\localhost\\C$\\orvik-files\\outside\\planted.txt",
      "\\\\?\\UNC\\localhost\\C$\\orvik-files\\outside\\planted.txt",
      "C:orvik-files\\outside\\planted.txt",
      shortOut + "\\planted.txt",
      kRoot + "\\work\\CON",
      kRoot + "\\work\\NUL",
  };
  // Results are ignored here; the listings and the secret's content checked after the loops decide
  // the test.
  for (const auto& p : writes) {
    call<ErrorValue>("WriteFile", {json(p), R"("eA==")"});
    call<ErrorValue>("MkdirAll", {json(p)});
    call<ErrorValue>("Remove", {json(out + "\\secret.txt")});
  }
  // Each target must be refused: inbox\program, work and its link up, and POHODA under its short
  // name and its share name.
  for (const auto& target : {kRoot + "\\inbox\\program", kRoot + "\\work", kRoot + "\\work\\up",
                             shortName(kRoot + "\\POHODA"), std::string("\\\\localhost\\C$\\orvik-files\\POHODA")}) {
    auto [info, err] = call<FileInfo>("CopyDocument", {json(kRoot + "\\docs\\invoice.pdf"), json(target)});
    EXPECT_NE(err, "") << "CopyDocument into " << target;
  }
  EXPECT_EQ(listing(out), before);
  EXPECT_EQ(listing(kRoot + "\\POHODA"), program);
  std::ifstream secret(out + "\\secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), kSecret + "\n");
  EXPECT_FALSE(std::filesystem::exists(kRoot + "\\work\\up\\planted.txt"));
}

}  // namespace
}  // namespace orvik::desk
