// The login-dialog fillings on a desktop of plain records: what they accept
// as a program's login dialog, where the password goes, and the answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/fake_windows.h"
#include "desktop/login_dialogs.h"

namespace orvik::desk::login_rules_test {
namespace {

using test::FakePort;
using test::FakeWindow;

// The message codes that posts() looks for in port.posted.
constexpr std::uint32_t kChar = 0x0102, kKeyDown = 0x0100, kKeyUp = 0x0101, kDown = 0x0201, kUp = 0x0202;
constexpr Word kDialog = 100, kName = 101, kPassword = 102, kOK = 103, kOther = 200;
constexpr std::uint32_t kPid = 7;
// The image of process 7; chosen names the same file in another form.
constexpr char kExe[] = "C:\\Programy\\STORMWARE\\POHODA\\Pohoda.exe";

TEST(LoginDialogNames, CaptionsAndTitles) {
  struct Caption {
    const char* text;
    const char* folded;
  };
  // The accelerator "&", other punctuation and spaces are dropped, and letters are lower-cased and
  // lose their diacritics: "Zru&šiť" gives "zrusit", and "<<>>" gives "".
  for (const Caption& c : std::vector<Caption>{{"< &Späť", "spat"},
                                               {"&Ďalej >", "dalej"},
                                               {" O&K ", "ok"},
                                               {"<<>>", ""},
                                               {"Zru&šiť", "zrusit"}})
    EXPECT_EQ(buttonCaption(c.text), c.folded) << c.text;

  struct Title {
    const char* product;
    const char* title;
    bool login;
  };
  // Each row gives a product key, a title, and whether loginTitle takes it. Runs of spaces are
  // folded, as the padded title shows, and a title may match for one product and not for another.
  std::vector<Title> titles = {
      {"pohoda", "Přihlášení uživatele", true},
      {"pamica", "PAMICA - Prihlásenie používateľa", true},
      {"pohoda", "Přihlášení do databáze", false},
      {"omega", "Prihlásenie užívateľa k databáze FIRMA", true},
      {"omega", "Prihlásenie užívateľa", false},
      {"olymp", "  Prihlásenie   užívateľa ", true},
      {"olymp", "Prihlásenie užívateľa k databáze", false},
      {"mrp", "Prihlásenie [srv:3050]", true},
      {"mrp", "Přihlášení [srv]", true},
      {"mrp", "Login [srv]", false},
  };
  for (const Title& t : titles) EXPECT_EQ(loginTitle(t.product, t.title), t.login) << t.product << ": " << t.title;
}

// A POHODA login dialog of process 7 (image kExe): the name field above the
// password field, both inside the dialog.
class LoginFilling : public ::testing::Test {
 public:
  // The dialog spans x 100..500 and y 100..400. The name edit (y 150) lies above the password edit
  // (y 200), and both lie inside the dialog; widening the password edit to 600 puts it outside.
  void SetUp() override {
    FakeWindow dlg;
    dlg.cls = "TLoginForm";
    dlg.title = "Přihlášení uživatele";
    dlg.rect = {100, 100, 500, 400};
    dlg.pid = kPid;
    dlg.children = {Win(kName), Win(kPassword), Win(kOK)};
    port.w[kDialog] = dlg;
    port.w[kName] = edit({120, 150, 300, 170}, false);
    port.w[kPassword] = edit({120, 200, 300, 220}, true);
    FakeWindow ok;
    ok.cls = "Button";
    ok.title = "&OK";
    ok.rect = {120, 300, 200, 330};
    ok.pid = kPid;
    port.w[kOK] = ok;
    port.top = {kDialog};
    images[kPid] = kExe;
    account.user = "Novák";
    account.password = "tajné€𝄞";  // 8 UTF-16 units
  }
  // The style bit 0x20 marks the password edit in this fake.
  static FakeWindow edit(Rect r, bool password) {
    FakeWindow e;
    e.cls = "Edit";
    e.rect = r;
    e.pid = kPid;
    e.style = password ? 0x20 : 0;
    return e;
  }
  LoginDialogs& dialogs() {
    if (!d) {
      LoginSeams s;
      // count is checked first, so an unknown pid gives "" without adding a map entry.
      s.image = [this](std::uint32_t pid) { return images.count(pid) ? images[pid] : std::string(); };
      s.inSession = [](std::uint32_t) { return true; };
      // There is no real wait; the count shows how many checks were slept through.
      s.sleep = [this](std::uint32_t) { ++sleeps; };
      // With these counts, the MRP case expects exactly three sleeps.
      s.waitChecks = 3;
      s.mrpChecks = 4;
      // Built once and kept; the loop resets d so each case gets a new LoginDialogs.
      d = std::make_unique<LoginDialogs>(port, s);
      LoginHooks h;
      // The hooks read account, server and chosen on each call, so a change made before a call
      // takes effect.
      h.programAccount = [this](const std::string&) { return account; };
      h.refusedLogin = [this](const std::string& product, const std::string& user, const std::string& password) {
        refused.push_back(product + " " + user + " " + password);
      };
      h.programServer = [this](const std::string&) { return server; };
      h.chosenProgram = [this] { return chosen; };
      d->setHooks(h);
    }
    return *d;
  }
  // Counts the posted messages of one kind sent to one window.
  int posts(Word to, std::uint32_t msg) const {
    return static_cast<int>(std::count(port.posted.begin(), port.posted.end(), std::pair<Word, std::uint32_t>{to, msg}));
  }

  FakePort port;
  std::map<std::uint32_t, std::string> images;
  ProgramAccount account;
  std::vector<std::string> refused;
  std::string server = "srv";
  // This differs from kExe in letter case and by a "\.\" step, yet the plain case is accepted, so
  // the two are taken as the same file.
  std::string chosen = "c:\\programy\\stormware\\pohoda\\.\\POHODA.EXE";
  int sleeps = 0;
  std::unique_ptr<LoginDialogs> d;
};

TEST_F(LoginFilling, TheDialogIsFilledOnlyWhenItIsTheChosenProgramsOwn) {
  struct Case {
    const char* name;
    std::function<void(LoginFilling&)> change;
    const char* answer;
  };
  std::vector<Case> cases = {
      {"the dialog", [](LoginFilling&) {}, kLoginOK},
      {"no login kept", [](LoginFilling& f) { f.account.user.clear(); }, kNoAccount},
      {"refused before", [](LoginFilling& f) { f.account.refused = true; }, kRejected},
      {"not a login title", [](LoginFilling& f) { f.port.w[kDialog].title = "POHODA"; }, kNotLogin},
      {"another program's image", [](LoginFilling& f) { f.images[kPid] = "C:\\Jine\\Ucto.exe"; }, kNotLogin},
      {"a look-alike of the same name",
       [](LoginFilling& f) { f.images[kPid] = "C:\\Users\\x\\Downloads\\pohoda.exe"; }, kNotLogin},
      {"a child window", [](LoginFilling& f) { f.port.w[kDialog].style = 0x40000000; }, kNotLogin},
      {"three edits",
       [](LoginFilling& f) {
         // A third edit inside the dialog makes the field layout ambiguous.
         f.port.w[kOther] = edit({120, 250, 300, 270}, false);
         f.port.w[kDialog].children.push_back(Win(kOther));
       },
       kNotLogin},
      {"the password above the name",
       [](LoginFilling& f) {
         // The name edit moves to y 250, below the password edit at y 200.
         f.port.w[kName].rect = {120, 250, 300, 270};
       },
       kNotLogin},
      {"the password field reaching outside",
       [](LoginFilling& f) { f.port.w[kPassword].rect.r = 600; }, kNotLogin},
  };
  // Every case starts from a fresh port, account and LoginDialogs, then applies its one change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port = FakePort();
    account = ProgramAccount();
    d.reset();
    SetUp();
    c.change(*this);
    EXPECT_EQ(dialogs().programLogin(Win(kDialog), "pohoda"), c.answer);
    if (std::string(c.answer) == kLoginOK) {
      // The name is set as the edit's text, while the password goes in as posted messages.
      EXPECT_EQ(port.w[kName].text, "Novák");
      // Every unit of the password and then Enter, all to the password field.
      EXPECT_EQ(posts(kPassword, kChar), 8 + 1);
      EXPECT_EQ(posts(kPassword, kKeyDown), 1);
      EXPECT_EQ(posts(kPassword, kKeyUp), 1);
      // 8 password characters plus Enter as a character make 9, and Enter's key down and key up
      // bring the total to 11 posted messages.
      EXPECT_EQ(port.posted.size(), 11u);
    } else {
      // Every refusal comes before anything is typed or the name is set.
      EXPECT_TRUE(port.posted.empty());
      EXPECT_EQ(port.w[kName].text, "");
    }
    if (std::string(c.answer) == kNoAccount || std::string(c.answer) == kRejected) {
      // These two answers come before any send through the port.
      EXPECT_EQ(port.sends, 0);
    }
  }
}

TEST_F(LoginFilling, ARefusedLoginIsReportedOnceAndOnlyAfterItWasFilled) {
  // Nothing is reported before a filling.
  EXPECT_FALSE(dialogs().keptLoginRefused("pohoda"));
  ASSERT_EQ(dialogs().programLogin(Win(kDialog), "pohoda"), kLoginOK);
  // After a filling the refusal is reported once, and the refusal hook is handed the product, user
  // and password; asking again gives false.
  EXPECT_TRUE(dialogs().keptLoginRefused("pohoda"));
  EXPECT_EQ(refused, (std::vector<std::string>{"pohoda Novák tajné€𝄞"}));
  EXPECT_FALSE(dialogs().keptLoginRefused("pohoda"));
  EXPECT_EQ(refused.size(), 1u);
}

TEST_F(LoginFilling, TheWatchFindsTheDialogAndReadsWhatFollowsTheFilling) {
  // The predicate is asked about the dialog's process; with the "omega" key no dialog is found and
  // none is filled.
  EXPECT_EQ(dialogs().stormwareLoginDialog("pohoda", [](std::uint32_t) { return true; }), Win(kDialog));
  EXPECT_EQ(dialogs().stormwareLoginDialog("pohoda", [](std::uint32_t) { return false; }), Win());
  EXPECT_EQ(dialogs().stormwareLoginDialog("omega", [](std::uint32_t) { return true; }), Win());
  EXPECT_EQ(dialogs().stormwareLoginWith(Win(kDialog), "omega", "a", "b"), kNotLogin);

  // A box above the dialog: one button is a message, two are a question.
  FakeWindow box;
  box.cls = "#32770";
  box.pid = kPid;
  box.children = {Win(301), Win(302)};
  FakeWindow button;
  button.cls = "BUTTON";
  button.pid = kPid;
  port.w[300] = box;
  port.w[301] = button;
  port.w[302] = button;
  port.top = {300, kDialog};
  // Two visible buttons make a question, so there is no answer yet.
  EXPECT_EQ(dialogs().stormwareLoginAnswer(kPid, Win(kDialog), "pohoda"), "");
  port.w[302].visible = false;
  EXPECT_EQ(dialogs().stormwareLoginAnswer(kPid, Win(kDialog), "pohoda"), kAnswerMessage);
  // Another process's box is not the program's message.
  EXPECT_EQ(dialogs().stormwareLoginAnswer(kPid + 1, Win(kDialog), "pohoda"), "in");
  // With the dialog gone and no box left, the login went in.
  port.top = {};
  port.w.erase(kDialog);
  EXPECT_EQ(dialogs().stormwareLoginAnswer(kPid, Win(kDialog), "pohoda"), kAnswerIn);
}

// MRP-K/S: the dialog of its own class naming the kept connection's server.
TEST_F(LoginFilling, MRPFillsOnlyItsOwnDialogForTheKeptServer) {
  // The image and chosen differ only in letter case.
  images[kPid] = "C:\\MRP\\mrpks.exe";
  chosen = "C:\\MRP\\MRPKS.exe";
  FakeWindow& dlg = port.w[kDialog];
  dlg.cls = "TInUsrLogForm";
  dlg.title = "Prihlásenie [srv:3050]";
  port.w[kName].cls = port.w[kPassword].cls = "TEdit";
  port.w[kOK].cls = "TBitBtn";

  // Nothing below the server check touches the dialog.
  server = "other";
  // The title names the server "srv" while the kept server is "other", so the answer is
  // mrpOtherServer of that title, given before any message is sent.
  EXPECT_EQ(dialogs().programLogin(Win(kDialog), "mrp"), mrpOtherServer("Prihlásenie [srv:3050]"));
  EXPECT_EQ(port.sends, 0);
  EXPECT_TRUE(port.posted.empty());
  // "SRV" matches "srv" regardless of case, so the server check passes.
  server = "SRV";
  // A "sysdba" user is answered as no account.
  account.user = "sysdba";
  EXPECT_EQ(dialogs().programLogin(Win(kDialog), "mrp"), kNoAccount);
  account.user = "novak";
  // Another window class is not the program's dialog.
  dlg.cls = "TForm";
  EXPECT_EQ(dialogs().programLogin(Win(kDialog), "mrp"), kNotMRPDialog);
  dlg.cls = "TInUsrLogForm";

  // The fake's password field never shows what was typed: the OK button is
  // never ready, so after the checks the field is cleared and nothing clicked.
  EXPECT_EQ(dialogs().programLogin(Win(kDialog), "mrp"), kNotFilled);
  EXPECT_EQ(sleeps, 3);
  // The name was put, and the password field was emptied again.
  EXPECT_EQ(port.w[kName].text, "novak");
  EXPECT_EQ(port.w[kPassword].text, "");
  EXPECT_EQ(posts(kOK, kDown) + posts(kOK, kUp), 0);
  // Nothing was clicked, so no refusal is kept.
  EXPECT_FALSE(dialogs().keptLoginRefused("mrp"));
}

}  // namespace
}  // namespace orvik::desk::login_rules_test
