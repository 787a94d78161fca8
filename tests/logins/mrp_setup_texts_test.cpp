// The MRP-K/S setups' texts: the language chosen, which failure gets which
// text, and what the prompts name.
#include <gtest/gtest.h>

#include "exchange/mrp/mrp_log.h"
#include "logins/flexi_login_texts.h"
#include "logins/mrp_setup_texts.h"

namespace orvik::logins {
namespace {

// The refusal a run gives when MRP-K/S's own log holds `line`.
Error refusalOf(std::string_view line) {
  // The EXPECT flags a line mrpLogWhy does not recognise, and the fallback Error keeps the case
  // table buildable.
  auto why = mrpLogWhy(line);
  EXPECT_TRUE(why) << line;
  return why.value_or(Error("no reason"));
}

// Only exactly "cs" and "en" pick Czech and English; empty, "de" and upper-case "CS" all get
// Slovak.
TEST(MRPSetupTexts, LanguageCodesOtherThanCzechAndEnglishGiveSlovak) {
  struct Case {
    std::string lang, starts;
  } cases[] = {
      {"cs", "Nejprve vyberte"}, {"en", "First choose"}, {"sk", "Najprv vyberte"},
      {"", "Najprv vyberte"},    {"de", "Najprv vyberte"}, {"CS", "Najprv vyberte"},
  };
  for (const auto& c : cases) {
    TextChooser pick(c.lang);
    EXPECT_TRUE(mrpText(MRPText::kChooseProgram, pick).starts_with(c.starts)) << c.lang;
  }
  // Every label has a text in every language.
  for (int i = 0; i <= static_cast<int>(MRPText::kChangedMeanwhile); ++i)
    for (const char* lang : {"cs", "sk", "en"})
      EXPECT_FALSE(mrpText(static_cast<MRPText>(i), TextChooser(lang)).empty()) << i << lang;
}

// Known keys get a text, while "api", an empty key and the capitalised "Server" get none, so keys
// match case-sensitively and an empty text lets the setup go on.
TEST(MRPSetupTexts, FieldKeysWithoutATextLetTheSetupGoOn) {
  struct Case {
    std::string key, en;
  } cases[] = {
      {"server", "Enter the server as its name or address, optionally with the port: localhost/3050."},
      {"database", "The database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data."},
      {"firm", "The company number is from 1 to 9999."},
      {"user", "The user name is not valid."},
      {"admin", "The users MRPDBA and SYSDBA are not used for the assistant. The program's administrator creates a "
                "separate user with the required rights for it."},
      {"profile", "A profile code has at most 20 letters and digits."},
      {"api", ""},
      {"", ""},
      {"Server", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mrpFieldText(c.key, TextChooser("en")), c.en) << c.key;
    // Czech has a text exactly where English has one.
    EXPECT_EQ(mrpFieldText(c.key, TextChooser("cs")).empty(), c.en.empty()) << c.key;
  }
  // The unknown code "xx" gives the Slovak text.
  EXPECT_TRUE(mrpFieldText("admin", TextChooser("xx")).starts_with("Používatelia MRPDBA"));
}

// A refusal that mrpLogWhy read from the program's log decides the text; otherwise code 3 gives
// the rights text and any other code gives the pointer to mcp.log.
TEST(MRPSetupTexts, CheckTextFollowsTheRunsOwnRefusalsThenTheResultCode) {
  struct Case {
    Error failure;
    std::int64_t code;
    std::string en;
  } cases[] = {
      {refusalOf("CHYBA: POČET LICENCOVANÝCH PRIPOJENÍ BOL PREKROČENÝ"), 0,
       "the program has no free licence seat. Close it on another computer or wait until a seat is free."},
      {refusalOf("Meno a heslo je NEPLATNÉ"), 0, "the program refused the user name or password."},
      {refusalOf("Jméno a heslo je neplatné"), 0, "the program refused the user name or password."},
      {refusalOf("K této firmě nemáte povolen přístup"), 0, "the user has no access to this company."},
      {refusalOf("Firma v číselníku firem NEEXISTUJE"), 0, "the program has no company with this number."},
      {refusalOf("Boli prekročené limity skúšobnej verzie"), 0, "the program's trial edition reached its limits."},
      // A refusal wins over a code read with it.
      {refusalOf("Meno a heslo je neplatné"), 3, "the program refused the user name or password."},
      {Error("result 3 Chyba prav "), 3,
       "the user has no right to export the number series in the command line mode (Nastavenie > \"CommandLine\" "
       "režim)."},
      {Error("result 12 Chyba "), 12, "the details are in the app's log (mcp.log)."},
      {Error("no export"), 0, "the details are in the app's log (mcp.log)."},
      // The words of a refusal inside another failure are not that refusal.
      {Error("not started: " + refusalOf("Meno a heslo je neplatné").message), 0,
       "the details are in the app's log (mcp.log)."},
  };
  // The failure's message is streamed so a mismatch names the case.
  for (const auto& c : cases) EXPECT_EQ(mrpCheckText(c.failure, c.code, TextChooser("en")), c.en) << c.failure.message;
  EXPECT_EQ(mrpCheckText(refusalOf("Meno a heslo je neplatné"), 0, TextChooser("cs")),
            "program odmítl jméno nebo heslo uživatele.");
  // Code 3 alone picks the rights text even when the failure is a plain Error with no refusal in
  // it.
  EXPECT_EQ(mrpCheckText(Error("x"), 3, TextChooser("sk")),
            "používateľ nemá právo na export číselných radov v režime príkazového riadka (Nastavenie > „CommandLine“ "
            "režim).");
}

// The user prompt names the company number and the server, and says the password stays on this
// computer.
TEST(MRPSetupTexts, PromptsNameTheCompanyServerPortAndGroupsInTheWindowsOrder) {
  EXPECT_EQ(mrpPromptText(12, "localhost/3050", TextChooser("en")),
            "The name and password of an MRP-K/S user for company no. 12 on the server localhost/3050. The password is "
            "stored encrypted on this computer only and passed only to the program; the Orvik server receives only "
            "the name.");
  // Groups are listed in a fixed order whatever order they come in, e.g. codes, invoices, stock
  // become invoices, stock, code lists; an empty list says none in the chosen language.
  struct Case {
    std::vector<std::string> groups;
    std::string lang, ending;
  } cases[] = {
      {{"codes", "invoices", "stock"}, "en",
       ": invoices with payments and attachments, stock, code lists."},
      {{"orders", "journal", "addresses"}, "cs", ": účetní deník, adresář a kontakty, objednávky."},
      {{}, "en", ": none."},
      {{}, "cs", ": žádné."},
      {{}, "", ": žiadne."},
  };
  for (const auto& c : cases) {
    // The company number and port must stand as separate words in the text.
    std::string text = mrpAPIPromptText(7, 8650, c.groups, TextChooser(c.lang));
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
    EXPECT_NE(text.find(" 7 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 8650"), std::string::npos) << text;
  }
}

// The not-Flexi text and the prompt name the address, and the refusal text does not; "pl" falls
// back to Slovak.
TEST(FlexiLoginTexts, AddressIsNamedWhereTheTextSpeaksOfIt) {
  const std::string a = "https://flexi.firma.sk:5434";
  EXPECT_EQ(flexiText(FlexiText::kNotFlexi, a, TextChooser("en")),
            "The address https://flexi.firma.sk:5434 does not answer as ABRA Flexi.");
  EXPECT_EQ(flexiText(FlexiText::kNotFlexi, a, TextChooser("cs")),
            "Na adrese https://flexi.firma.sk:5434 neodpovídá ABRA Flexi.");
  EXPECT_NE(flexiText(FlexiText::kPrompt, a, TextChooser("sk")).find("na serveri " + a + ". Heslo"),
            std::string::npos);
  EXPECT_EQ(flexiText(FlexiText::kRefused, a, TextChooser("pl")), "ABRA Flexi odmietla meno alebo heslo.");
}

}  // namespace
}  // namespace orvik::logins
