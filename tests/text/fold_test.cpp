// One table of cases for both builds: NormalizeString and LCMapStringEx on
// Windows, utf8proc on host.
#include "text/fold.h"

#include <gtest/gtest.h>

#include "text/cp1250.h"
#include "text/name_case.h"

namespace orvik::text {
namespace {

// A doubled "&" becomes a literal one, while a single "&" before a letter is dropped and a
// trailing one is kept. Runs of whitespace, no-break spaces included, collapse to one space and
// are trimmed from both ends.
TEST(Fold, Plain) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"a && b", "a & b"},
      {"&Soubor", "Soubor"},
      {"Ulož & zavři", "Ulož & zavři"},
      {"konec &", "konec &"},
      {"  \t Nový\r\n  záznam  ", "Nový záznam"},
      {"a\u00a0\u00a0b", "a b"},
      {"&&&x", "x"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(plain(c.in), c.want) << c.in;
  // A byte that is not valid UTF-8 passes through unchanged, while the "&" before it and the
  // doubled space are still handled.
  EXPECT_EQ(plain(std::string("&\xff  b", 5)), std::string("\xff b", 3));
}

// Folding cleans the text as plain does, then lower-cases it and strips diacritics. Decomposed
// input gives the same result as composed input. ß, the en dash, Greek and Cyrillic keep their
// letters and are only lower-cased.
TEST(Fold, Fold) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"&Uložiť  záznam", "ulozit zaznam"},
      {"PŘIHLÁŠENÍ UŽIVATELE", "prihlaseni uzivatele"},
      {"Účtovníctvo – Ľudovít Štúr", "uctovnictvo – ludovit stur"},
      {"Zme&na údajov", "zmena udajov"},
      // Already decomposed text folds the same as composed text.
      {"Ulo\u017Ei\u0165", "ulozit"},
      {"Ulo\u007A\u030Ci\u0074\u030C", "ulozit"},
      {"ÄÖÜ äöü ß", "aou aou ß"},
      {"ΑΒΓ", "αβγ"},
      {"ПРИВЕТ", "привет"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(fold(c.in), c.want) << c.in;
}

// foldShown turns the letters that Czech and Slovak text shows when read through a Western code
// page back into their plain forms.
TEST(Fold, ShownThroughTheWrongCodePage) {
  // "Přihlášení uživatele" as a Western European code page shows it.
  EXPECT_EQ(foldShown("Pøihlášení u\u017Eivatele"), "prihlaseni uzivatele");
  EXPECT_EQ(foldShown("Èíslo dokladu"), "cislo dokladu");
  EXPECT_EQ(foldShown("\u008Dažba"), "tazba");
  EXPECT_EQ(foldShown("ve¾ký"), "velky");
  // Plain fold leaves those letters alone.
  EXPECT_EQ(fold("Èíslo"), "eislo");
}

// A title counts when it holds the login phrase in Czech or Slovak, with any spacing, or in its
// mis-decoded form. A single word of it does not count.
TEST(Fold, StormwareLogin) {
  EXPECT_TRUE(stormwareLogin("POHODA - Přihlášení uživatele"));
  EXPECT_TRUE(stormwareLogin("Prihlásenie používateľa"));
  EXPECT_TRUE(stormwareLogin("PAMICA  Prihlásenie  užívateľa"));
  EXPECT_TRUE(stormwareLogin("Pøihlášení u\u017Eivatele"));
  EXPECT_FALSE(stormwareLogin("Přihlášení"));
  EXPECT_FALSE(stormwareLogin("POHODA"));
}

// The cases fix which words come back and in what order, including for an empty list.
TEST(Fold, LossyWords) {
  EXPECT_EQ(lossyWords({"řada", "rada", "okno"}), (std::vector<std::string>{"rada", "řada"}));
  EXPECT_EQ(lossyWords({"Účet", "účet", "Ďalej", "ok"}), (std::vector<std::string>{"Účet", "účet", "Ďalej"}));
  EXPECT_EQ(lossyWords({"okno", "řada"}), std::vector<std::string>{"řada"});
  EXPECT_EQ(lossyWords({"Úcet", "Účet", "Ú"}), (std::vector<std::string>{"Úcet", "Účet"}));
  EXPECT_EQ(lossyWords({}), std::vector<std::string>{});
}

// Lower-casing covers ASCII and accented letters such as Ú and É. The byte 0xFF and U+212A stay as
// they are, and equalFold compares texts after lower-casing.
TEST(Fold, LowerKeepsBytesAndAscii) {
  EXPECT_EQ(lower("C:\\ÚČTO\\Ab"), "c:\\účto\\ab");
  EXPECT_EQ(lower(std::string("A\xffÉ", 4)), std::string("a\xff\xc3\xa9", 4));
  EXPECT_EQ(lower("\u212A"), "\u212A");
  EXPECT_TRUE(equalFold("ŽLUŤOUČKÝ", "žluťoučký"));
}

TEST(Fold, Cp1250) {
  // Five Windows-1250 bytes decode to the five letters shown, and the result is valid UTF-8 while
  // the raw byte alone is not.
  EXPECT_EQ(decodeCp1250("\x8a\x9e\xe8\xf8\xbe"), "Šžčřľ");
  EXPECT_TRUE(validUtf8("Šžčřľ"));
  EXPECT_FALSE(validUtf8("\xe8"));
}

}  // namespace
}  // namespace orvik::text
