/*
 * Supplies the user-facing texts of the login requests in Czech, Slovak and English, each chosen
 * by the TextChooser passed in. loginText maps each LoginText value to its three fixed texts.
 * programPromptText builds the credential prompt for a product, putting the program's name into
 * the sentence.
 */
#include "logins/login_texts.h"

#include "programs/products.h"

namespace orvik::logins {

// Every case passes its Czech, Slovak and English texts in that order, which is the order
// TextChooser::operator() expects.
std::string loginText(LoginText which, const TextChooser& pick) {
  switch (which) {
    case LoginText::kProgramCaption:
      return pick("Orvik – přihlášení do programu", "Orvik – prihlásenie do programu", "Orvik – program sign-in");
    case LoginText::kProgramChanged:
      return pick("Program se mezitím změnil. Přihlášení zadejte znovu.",
                  "Program sa medzitým zmenil. Prihlásenie zadajte znova.",
                  "The program has changed in the meantime. Enter the sign-in again.");
    // Texts ending in ": " are prefixes, and the caller appends the error after them.
    case LoginText::kSaveFailed:
      return pick("Přihlášení se nepodařilo uložit: ", "Prihlásenie sa nepodarilo uložiť: ",
                  "The sign-in could not be saved: ");
    case LoginText::kKROSCaption:
      return pick("Orvik – účet KROS", "Orvik – KROS účet", "Orvik – KROS account");
    case LoginText::kKROSPrompt:
      return pick(
          "E-mail a heslo účtu KROS, kterým se přihlašujete do programů KROS (ne přihlášení přes Google, Facebook "
          "ani Apple). Heslo se ukládá zašifrované jen v tomto počítači, server dostane pouze e-mail.",
          "E-mail a heslo KROS účtu, ktorým sa prihlasujete do programov KROS (nie prihlásenie cez Google, Facebook "
          "ani Apple). Heslo sa ukladá zašifrované len v tomto počítači, server dostane iba e-mail.",
          "The e-mail and password of the KROS account you use to sign in to KROS programs (not a Google, Facebook "
          "or Apple sign-in). The password is stored encrypted on this computer only; the server receives only the "
          "e-mail.");
    case LoginText::kKROSSaveFailed:
      return pick("Účet KROS se nepodařilo uložit: ", "KROS účet sa nepodarilo uložiť: ",
                  "The KROS account could not be saved: ");
    case LoginText::kMRPNotRemoved:
      return pick("Připojení se nepodařilo odstranit.", "Pripojenie sa nepodarilo odstrániť.",
                  "The connection could not be removed.");
  }
  // Reached only for a value outside the enumerators, and then gives an empty text.
  return {};
}

std::string programPromptText(std::string_view product, const TextChooser& pick) {
  // Omega and Olymp put the same program name into all three languages.
  if (product == programs::kOmega || product == programs::kOlymp) {
    std::string name = product == programs::kOmega ? "Omega" : "Olymp";
    // All three sentences are built in full before pick chooses one, so every call concatenates
    // each language's text.
    return pick("Jméno uživatele a heslo, kterými se otevírá firma v programu " + name +
                    ". Heslo se ukládá zašifrované jen v tomto počítači, server dostane pouze jméno.",
                "Meno užívateľa a heslo, ktorými sa otvára firma v programe " + name +
                    ". Heslo sa ukladá zašifrované len v tomto počítači, server dostane iba meno.",
                "The user name and password that open the company in " + name +
                    ". The password is stored encrypted on this computer only; the server receives only the name.");
  }
  // Any product other than Omega, Olymp and PAMICA gets the POHODA text, so a product such as
  // "kros" would be worded as POHODA.
  bool pamica = product == programs::kPamica;
  // The name is picked through the same chooser as the sentence, so a Czech prompt gets the Czech
  // form of the name, while English uses the plain names.
  std::string name = pamica ? pick("PAMICY", "PAMICE", "PAMICA") : pick("POHODY", "POHODY", "POHODA");
  return pick("Jméno a heslo, kterými se přihlašujete do " + name +
                  ". XML pracuje s právy tohoto uživatele; potřebuje právo na XML komunikaci. Heslo se ukládá "
                  "zašifrované jen v tomto počítači, server dostane pouze jméno.",
              "Meno a heslo, ktorými sa prihlasujete do " + name +
                  ". XML pracuje s právami tohto používateľa; potrebuje právo na XML komunikáciu. Heslo sa ukladá "
                  "zašifrované len v tomto počítači, server dostane iba meno.",
              "The name and password you sign in to " + name +
                  " with. XML works with this user's rights; the user needs the right to XML communication. The "
                  "password is stored encrypted on this computer only; the server receives only the name.");
}

}  // namespace orvik::logins
