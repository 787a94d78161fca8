/*
 * Builds each ABRA Flexi sign-in message by handing its Czech, Slovak and English wordings to the
 * caller's chooser, which returns the one to show. The texts the header marks as followed by a
 * reason or error end in ": ", so that the caller can append it. kPrompt and kNotFlexi build the
 * address into all three wordings.
 */
#include "logins/flexi_login_texts.h"

namespace orvik::logins {

std::string flexiText(FlexiText which, const std::string& address, const TextChooser& pick) {
  switch (which) {
    case FlexiText::kBadAddress:
      return pick("Adresa serveru ABRA Flexi není platná: ", "Adresa servera ABRA Flexi nie je platná: ",
                  "The ABRA Flexi server address is not valid: ");
    case FlexiText::kPrompt:
      // The address is joined into all three wordings before pick is called, so every variant is
      // built even though only one is returned.
      return pick("Jméno a heslo uživatele ABRA Flexi na serveru " + address +
                      ". Heslo se ukládá zašifrované jen v tomto počítači a posílá se jen na tento server; server "
                      "Orvik dostane pouze jméno.",
                  "Meno a heslo používateľa ABRA Flexi na serveri " + address +
                      ". Heslo sa ukladá zašifrované len v tomto počítači a posiela sa len na tento server; server "
                      "Orvik dostane iba meno.",
                  "The name and password of an ABRA Flexi user on the server " + address +
                      ". The password is stored encrypted on this computer only and sent only to this server; the "
                      "Orvik server receives only the name.");
    case FlexiText::kCheckFailed:
      return pick("Server ABRA Flexi se nepodařilo ověřit: ", "Server ABRA Flexi sa nepodarilo overiť: ",
                  "The ABRA Flexi server could not be checked: ");
    case FlexiText::kRefused:
      return pick("ABRA Flexi odmítla jméno nebo heslo.", "ABRA Flexi odmietla meno alebo heslo.",
                  "ABRA Flexi refused the name or password.");
    case FlexiText::kNoAPI:
      // The menu path stays in the same wording in every language.
      return pick("Licence ABRA Flexi nemá službu API. Službu aktivujete v ABRA Flexi v Nastavení > Licence a "
                  "předplatné.",
                  "Licencia ABRA Flexi nemá službu API. Službu aktivujete v ABRA Flexi v Nastavení > Licence a "
                  "předplatné.",
                  "The ABRA Flexi licence has no API service. Activate it in ABRA Flexi under Nastavení > Licence a "
                  "předplatné.");
    case FlexiText::kNotFlexi:
      return pick("Na adrese " + address + " neodpovídá ABRA Flexi.", "Na adrese " + address + " neodpovedá ABRA Flexi.",
                  "The address " + address + " does not answer as ABRA Flexi.");
    case FlexiText::kSaveFailed:
      return pick("Přihlášení se nepodařilo uložit: ", "Prihlásenie sa nepodarilo uložiť: ",
                  "The sign-in could not be saved: ");
  }
  // Reached only for a value outside the enumerators, which gets an empty text.
  return "";
}

}  // namespace orvik::logins
