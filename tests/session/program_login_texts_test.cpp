// The program-login watch's texts: each language with each program's
// inflected names (any language but Czech and English is Slovak).
#include <gtest/gtest.h>

#include "session/client.h"

namespace orvik {
namespace {

// Each row pairs a language and a product with the expected caption and the text shown when the
// dialog could not be filled. The product name changes form within one sentence, for example
// POHODY and POHODĚ in Czech.
TEST(ProgramLoginTexts, EachLanguageNamesTheProgramInItsOwnForms) {
  struct Case {
    const char* lang;
    const char* product;
    const char* caption;
    const char* notFilled;
  };
  // The de row checks the fallback with PAMICA, whose Slovak forms PAMICE and PAMICI differ from
  // the Czech PAMICY and PAMICE. In English the name keeps one form throughout.
  std::vector<Case> cases = {
      {"cs", "pohoda", "Orvik – přihlášení do POHODY",
       "Přihlašovací okno POHODY se nepodařilo vyplnit. Přihlaste se přímo v POHODĚ."},
      {"cs", "pamica", "Orvik – přihlášení do PAMICY",
       "Přihlašovací okno PAMICY se nepodařilo vyplnit. Přihlaste se přímo v PAMICE."},
      {"sk", "pohoda", "Orvik – prihlásenie do POHODY",
       "Prihlasovacie okno POHODY sa nepodarilo vyplniť. Prihláste sa priamo v POHODE."},
      {"de", "pamica", "Orvik – prihlásenie do PAMICE",
       "Prihlasovacie okno PAMICE sa nepodarilo vyplniť. Prihláste sa priamo v PAMICI."},
      {"en", "pohoda", "Orvik – sign-in to POHODA",
       "The sign-in window of POHODA could not be filled in. Sign in directly in POHODA."},
      {"en", "pamica", "Orvik – sign-in to PAMICA",
       "The sign-in window of PAMICA could not be filled in. Sign in directly in PAMICA."},
  };
  // Failure output names the language and product, so a failing row can be told apart.
  for (const Case& c : cases) {
    ProgramLoginTexts t = programLoginTexts(c.lang, c.product);
    EXPECT_EQ(t.caption, c.caption) << c.lang << " " << c.product;
    EXPECT_EQ(t.notFilled, c.notFilled) << c.lang << " " << c.product;
  }

  // Only the prompt body is compared here, word for word. It must say that the password stays
  // encrypted on this computer and that the server gets only the name.
  EXPECT_EQ(programLoginTexts("cs", "pamica").text,
            "PAMICA žádá přihlášení. Zadejte jméno a heslo, kterými se do ní přihlašujete. Orvik jimi přihlásí PAMICU "
            "a použije je i pro XML import a export. Heslo se ukládá zašifrované jen v tomto počítači, server dostane "
            "pouze jméno. Chcete-li se přihlásit přímo v PAMICE, zvolte Zrušit.");
  EXPECT_EQ(programLoginTexts("sk", "pohoda").text,
            "POHODA žiada prihlásenie. Zadajte meno a heslo, ktorými sa do nej prihlasujete. Orvik s nimi prihlási "
            "POHODU a použije ich aj na XML import a export. Heslo sa ukladá zašifrované len v tomto počítači, server "
            "dostane iba meno. Ak sa chcete prihlásiť priamo v POHODE, zvoľte Zrušiť.");
  EXPECT_EQ(programLoginTexts("en", "pohoda").text,
            "POHODA asks for a sign-in. Enter the name and password you sign in to POHODA with. Orvik signs POHODA in "
            "with them and also uses them for XML import and export. The password is stored encrypted on this "
            "computer only; the server receives only the name. To sign in directly in POHODA, choose Cancel.");
  // saveFailed ends in a colon and a space, ready for further text after it.
  EXPECT_EQ(programLoginTexts("en", "pohoda").saveFailed, "The sign-in could not be saved: ");
  // Unlike the other texts, changed carries no product name in this case.
  EXPECT_EQ(programLoginTexts("cs", "pohoda").changed,
            "Program se mezitím změnil nebo se už přihlásil. Přihlášení se neuložilo.");
}

}  // namespace
}  // namespace orvik
