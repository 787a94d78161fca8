/*
 * Tests the store that keeps one protected JSON file per login key. It covers save and load,
 * removal by saving an empty Login, adoption of a plain product file into an installation's key,
 * MRP refusals kept apart from the connection, and the handling of unreadable files. FailingFiles
 * stands in for LoginFiles and fails one chosen step of a save (protect, create, write, flush,
 * close or rename). This shows that a save goes through a ".new" file that replaces the old one
 * only at the end, so any failure leaves the old login in place and no ".new" file behind.
 */
#include "logins/login_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "platform/data_protection.h"
#include "platform/fs.h"
#include "support/log_capture.h"

namespace orvik::logins {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing_support::LogCapture;

bool exists(const std::string& p) { return fs::exists(fs::path(p)); }

Login userLogin(const std::string& user, const std::string& password) {
  Login l;
  l.user = user;
  l.password = password;
  return l;
}

// Fails one chosen step of a save, passing the rest to the real files.
class FailingFiles : public LoginFiles {
 public:
  // kNone passes every step through to the real files.
  enum Step { kNone, kCreate, kWrite, kFlush, kClose, kReplace, kProtect };
  Step step = kNone;

  // Wraps the file it creates, so that write, flush and close can fail on a file that really
  // exists.
  Result<std::unique_ptr<platform::NewFile>> create(const std::string& path) override {
    if (step == kCreate) return fail("create failed");
    auto f = LoginFiles::create(path);
    if (!f) return f;
    return std::unique_ptr<platform::NewFile>(new Wrapped(std::move(*f), step));
  }
  // Fails only the final replace, after the new file was fully written.
  Status replace(const std::string& from, const std::string& to) override {
    if (step == kReplace) return fail("rename failed");
    return LoginFiles::replace(from, to);
  }
  // Fails before any file is made.
  Result<std::string> protect(std::string_view clear) override {
    if (step == kProtect) return fail("protect failed");
    return LoginFiles::protect(clear);
  }

 private:
  class Wrapped : public platform::NewFile {
   public:
    Wrapped(std::unique_ptr<platform::NewFile> f, Step s) : f_(std::move(f)), s_(s) {}
    // With kWrite, half the data is written and then a failure is reported, so the store must cope
    // with a partly written ".new" file.
    Status write(std::string_view data) override {
      // A failed write may still have put part of the bytes down.
      if (s_ == kWrite) {
        (void)f_->write(data.substr(0, data.size() / 2));
        return fail("write failed");
      }
      return f_->write(data);
    }
    Status flush() override { return s_ == kFlush ? Status(fail("flush failed")) : f_->flush(); }
    // The real close always runs, so the handle is released; the failure is reported afterwards.
    Status close() override {
      Status st = f_->close();
      return s_ == kClose ? Status(fail("close failed")) : st;
    }

   private:
    std::unique_ptr<platform::NewFile> f_;
    Step s_;
  };
};

// For every product key: the save leaves no ".new" file, the file unprotects to exactly
// encodeLogin(l), and saving an empty Login removes the file.
TEST(LoginStore, SaveAndLoadEveryKeyAndRemove) {
  TempDir dir;
  for (const std::string& key : loginProducts()) {
    Login l = userLogin("user of " + key, "pw of " + key);
    l.url = "u";
    ASSERT_TRUE(saveLogin(dir.str(), key, l));
    EXPECT_TRUE(exists(loginFile(dir.str(), key))) << key;
    EXPECT_FALSE(exists(loginFile(dir.str(), key) + ".new")) << key;
    Login back = loadLogin(dir.str(), key);
    EXPECT_EQ(back.user, l.user);
    EXPECT_EQ(back.password, l.password);
    EXPECT_EQ(back.url, "u");
    // The file holds the protected JSON, nothing else.
    auto raw = platform::readFile(loginFile(dir.str(), key));
    ASSERT_TRUE(raw);
    auto clear = platform::unprotect(*raw);
    ASSERT_TRUE(clear);
    EXPECT_EQ(*clear, encodeLogin(l));
    ASSERT_TRUE(saveLogin(dir.str(), key, Login{}));
    EXPECT_FALSE(exists(loginFile(dir.str(), key))) << key;
  }
  // Without a login folder nothing is written or read, least of all in the current folder.
  EXPECT_FALSE(saveLogin("", "kros", userLogin("u", "p")));
  EXPECT_FALSE(loadLogin("", "kros").kept());
  EXPECT_FALSE(exists("kros-login.dat"));
  // Removing what is not there is no error; loading it gives no login.
  EXPECT_TRUE(saveLogin(dir.str(), "kros", Login{}));
  EXPECT_FALSE(loadLogin(dir.str(), "kros").kept());
}

// A none mark counts as kept even with no user or password, and it shows as "\0none".
TEST(LoginStore, NoneMarkIsKeptWithoutAUser) {
  TempDir dir;
  Login none;
  none.none = true;
  ASSERT_TRUE(saveLogin(dir.str(), "omega", none));
  Login back = loadLogin(dir.str(), "omega");
  EXPECT_TRUE(back.none);
  EXPECT_TRUE(back.kept());
  EXPECT_TRUE(back.password.empty());
  EXPECT_EQ(back.shown(), std::string("\0none", 5));
}

// Loading the installation's key when only the plain "pohoda" file exists moves that file over:
// the plain file is gone and the installation's own file exists.
TEST(LoginStore, PlainProductFileIsAdoptedOnceAndRemovedWithTheInstallation) {
  TempDir dir;
  const std::string key = "pohoda@" + installSuffix("C:\\A\\Pohoda.exe");
  const std::string plain = loginFile(dir.str(), "pohoda"), own = loginFile(dir.str(), key);
  ASSERT_TRUE(saveLogin(dir.str(), "pohoda", userLogin("old", "p1")));
  EXPECT_EQ(loadLogin(dir.str(), key).user, "old");
  EXPECT_FALSE(exists(plain));
  EXPECT_TRUE(exists(own));
  // A plain file that appears later does not replace the installation's own.
  ASSERT_TRUE(saveLogin(dir.str(), "pohoda", userLogin("newer", "p2")));
  EXPECT_EQ(loadLogin(dir.str(), key).user, "old");
  EXPECT_TRUE(exists(plain));
  // Removal takes both, so nothing comes back at the next load.
  ASSERT_TRUE(saveLogin(dir.str(), key, Login{}));
  EXPECT_FALSE(exists(plain));
  EXPECT_FALSE(exists(own));
  EXPECT_FALSE(loadLogin(dir.str(), key).kept());
}

// The old login is saved first. Each failing step is then tried in turn, and after every one the
// old user and password load back unchanged, with no ".new" left over.
TEST(LoginStore, FailedStepOfASaveKeepsTheOldLogin) {
  TempDir dir;
  ASSERT_TRUE(saveLogin(dir.str(), "olymp", userLogin("old", "old-pw")));
  for (auto step : {FailingFiles::kProtect, FailingFiles::kCreate, FailingFiles::kWrite, FailingFiles::kFlush,
                    FailingFiles::kClose, FailingFiles::kReplace}) {
    FailingFiles files;
    files.step = step;
    EXPECT_FALSE(saveLogin(dir.str(), "olymp", userLogin("new", "new-pw"), files)) << step;
    Login back = loadLogin(dir.str(), "olymp");
    EXPECT_EQ(back.user, "old") << step;
    EXPECT_EQ(back.password, "old-pw") << step;
    EXPECT_FALSE(exists(loginFile(dir.str(), "olymp") + ".new")) << step;
  }
  // A normal save afterwards succeeds, so no failed attempt left anything in the way.
  EXPECT_TRUE(saveLogin(dir.str(), "olymp", userLogin("new", "new-pw")));
  EXPECT_EQ(loadLogin(dir.str(), "olymp").user, "new");
}

// Bytes that were never protected log "cannot be decrypted". Protected data that is not a login's
// JSON (here "user" is an array) logs "the file holds no login". Both load as no login, and no log
// line holds the file's content.
TEST(LoginStore, UnreadableFilesLoadAsNoLoginAndAreLogged) {
  TempDir dir;
  LogCapture logs;
  auto put = [&](const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(platform::writePrivateFile(loginFile(dir.str(), key), bytes));
  };
  put("kros", "this was never protected: secret-marker");
  EXPECT_FALSE(loadLogin(dir.str(), "kros").kept());
  EXPECT_TRUE(logs.contains(
      "login kros-login.dat: cannot be decrypted (Windows' password reset by an administrator?): "));
  // Protected, but not a login's JSON.
  auto sealed = platform::protect(R"({"user":["secret-marker"]})");
  ASSERT_TRUE(sealed);
  put("flexi", *sealed);
  EXPECT_FALSE(loadLogin(dir.str(), "flexi").kept());
  EXPECT_TRUE(logs.contains("login flexi-login.dat: the file holds no login"));
  // An empty file is simply none, not logged.
  put("omega", "");
  EXPECT_FALSE(loadLogin(dir.str(), "omega").kept());
  EXPECT_FALSE(logs.contains("omega-login.dat"));
  for (auto& line : logs.lines()) EXPECT_EQ(line.find("secret-marker"), std::string::npos) << line;
}

// saveMRPDenied keeps the refusals inside the "mrp" file. replaceMRPConn swaps the connection but
// keeps the stored refusals, ignoring the mrpDenied set on the Login it is given.
TEST(LoginStore, KeptRefusalsSurviveConnectionChangesAndRemoval) {
  TempDir dir;
  const std::vector<std::string> denied = {"0123456789abcdef/EXPFAKVY"};
  ASSERT_TRUE(saveMRPDenied(dir.str(), denied));
  EXPECT_EQ(loadLogin(dir.str(), "mrp").mrpDenied, denied);
  Login conn = userLogin("MRPUSER", "password-1");
  conn.url = "localhost/3050";
  conn.mrpDenied = {"ignored/EXPSKLAD"};
  ASSERT_TRUE(replaceMRPConn(dir.str(), conn));
  Login back = loadLogin(dir.str(), "mrp");
  EXPECT_EQ(back.user, "MRPUSER");
  EXPECT_EQ(back.mrpDenied, denied);
  // The refusals change without touching the connection.
  ASSERT_TRUE(saveMRPDenied(dir.str(), {"a/EXPSKLAD"}));
  back = loadLogin(dir.str(), "mrp");
  EXPECT_EQ(back.password, "password-1");
  EXPECT_EQ(back.mrpDenied, std::vector<std::string>{"a/EXPSKLAD"});
  // Removal of the connection keeps the file for the refusals alone.
  ASSERT_TRUE(replaceMRPConn(dir.str(), Login{}));
  back = loadLogin(dir.str(), "mrp");
  EXPECT_FALSE(back.kept());
  EXPECT_EQ(back.mrpDenied, std::vector<std::string>{"a/EXPSKLAD"});
  EXPECT_EQ(back.shownMRP(), "");
  // With no connection and no refusals left, the file itself is removed.
  ASSERT_TRUE(saveMRPDenied(dir.str(), {}));
  EXPECT_FALSE(exists(loginFile(dir.str(), "mrp")));
}

}  // namespace
}  // namespace orvik::logins
