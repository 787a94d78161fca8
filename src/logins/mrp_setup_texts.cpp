/*
 * Builds the MRP-K/S setup texts in Czech, Slovak or English. These are fixed messages by MRPText
 * value, credential prompts filled with the company number, server, port and agenda groups, hints
 * for a rejected setup field, and the explanation of a failed test export. Trilingual texts are
 * held as Words and resolved by said through the caller's TextChooser. mrpCheckText matches a
 * run's failure to a known refusal by comparing its message with the error mrpLogWhy gives for a
 * log phrase, then falls back to the result code and finally to a pointer to the log.
 */
#include "logins/mrp_setup_texts.h"

#include <algorithm>

#include "base/format.h"
#include "exchange/mrp/mrp.h"
#include "exchange/mrp/mrp_log.h"

namespace orvik::logins {
namespace {

// Holds three views of one text in Czech, Slovak and English; every Words here is built from
// string literals, so the views stay valid for the program's whole run.
struct Words {
  std::string_view cs, sk, en;
};

// Resolves a Words in the cs, sk, en order that TextChooser expects.
std::string said(const Words& w, const TextChooser& pick) { return pick(w.cs, w.sk, w.en); }

// The refusal a log phrase stands for: the same error value the runs give.
bool isLogReason(const Error& failure, std::string_view phrase) {
  // A phrase that mrpLogWhy does not know gives no error, and then the failure never matches it.
  auto why = mrpLogWhy(phrase);
  // Only the message is compared, so a failure matches whenever it carries the same message,
  // whatever its other fields hold.
  return why && why->message == failure.message;
}

}  // namespace

std::string mrpText(MRPText which, const TextChooser& pick) {
  // Each case builds a Words from literals and resolves it at once; texts ending in ": " are
  // prefixes for the error text that follows them.
  switch (which) {
    case MRPText::kChooseProgram:
      return said({"Nejprve vyberte program MRP-K/S (mrpks.exe) v části Programy na tomto počítači.",
                   "Najprv vyberte program MRP-K/S (mrpks.exe) v časti Programy na tomto počítači.",
                   "First choose the MRP-K/S program (mrpks.exe) under Programs on this computer."},
                  pick);
    case MRPText::kPasswordShort:
      return said({"Heslo uživatele musí mít alespoň 8 znaků. Správce programu nastaví uživateli asistenta delší heslo.",
                   "Heslo používateľa musí mať aspoň 8 znakov. Správca programu nastaví používateľovi asistenta dlhšie "
                   "heslo.",
                   "The user's password must have at least 8 characters. The program's administrator sets a longer "
                   "password for the assistant's user."},
                  pick);
    case MRPText::kCheckFailed:
      return said({"Zkušební export z MRP-K/S se nepodařil: ", "Skúšobný export z MRP-K/S sa nepodaril: ",
                   "The test export from MRP-K/S failed: "},
                  pick);
    case MRPText::kNotSaved:
      return said({"Připojení se nepodařilo uložit. Podrobnosti jsou v protokolu aplikace (mcp.log).",
                   "Pripojenie sa nepodarilo uložiť. Podrobnosti sú v protokole aplikácie (mcp.log).",
                   "The connection could not be saved. The details are in the app's log (mcp.log)."},
                  pick);
    case MRPText::kCommandLineFirst:
      return said({"Nejprve uložte připojení k MRP-K/S přes příkazový řádek.",
                   "Najprv uložte pripojenie k MRP-K/S cez príkazový riadok.",
                   "First save the connection to MRP-K/S through its command line."},
                  pick);
    // The range stated is the full span of nonzero 16-bit port numbers.
    case MRPText::kPortRange:
      return said({"Port je číslo od 1 do 65535.", "Port je číslo od 1 do 65535.", "The port is a number from 1 to 65535."},
                  pick);
    case MRPText::kUnknownGroup:
      return said({"Okno poslalo neznámou skupinu agend. Otevřete ho znovu a skupiny vyberte ještě jednou.",
                   "Okno poslalo neznámu skupinu agend. Otvorte ho znova a skupiny vyberte ešte raz.",
                   "The window sent an unknown group of agendas. Open it again and select the groups once more."},
                  pick);
    case MRPText::kKeyForm:
      // 44 base64 characters encode 32 bytes: 32 bytes round up to 11 groups of three, and 11 × 4
      // = 44 characters including padding.
      return said({"Klíč je 44 znaků base64 z nastavení služby MRP-K/S (32 bajtů).",
                   "Kľúč je 44 znakov base64 z nastavenia služby MRP-K/S (32 bajtov).",
                   "The key is the 44 base64 characters from MRP-K/S's service settings (32 bytes)."},
                  pick);
    case MRPText::kAPIUser:
      return said({"Jméno uživatele není platné; MRPDBA a SYSDBA se pro asistenta nepoužívají.",
                   "Meno používateľa nie je platné; MRPDBA a SYSDBA sa pre asistenta nepoužívajú.",
                   "The user name is not valid; MRPDBA and SYSDBA are not used for the assistant."},
                  pick);
    case MRPText::kCallFailed:
      return said({"Zkušební volání služby MRP-K/S se nepodařilo: ", "Skúšobné volanie služby MRP-K/S sa nepodarilo: ",
                   "The test call of the MRP-K/S service failed: "},
                  pick);
    // This text and the next two start in lower case, so they read as the rest of a sentence after
    // a prefix ending in ": ", such as kCallFailed or kCheckFailed.
    case MRPText::kNotRunning:
      return said({"služba na tomto portu neběží. Správce ji spustí v MRP-K/S (mrpks.exe -A).",
                   "služba na tomto porte nebeží. Správca ju spustí v MRP-K/S (mrpks.exe -A).",
                   "the service does not run on this port. The administrator starts it in MRP-K/S (mrpks.exe -A)."},
                  pick);
    case MRPText::kKeyMismatch:
      return said({"klíč neodpovídá klíči v nastavení služby, nebo služba nevyžaduje šifrování.",
                   "kľúč nezodpovedá kľúču v nastavení služby, alebo služba nevyžaduje šifrovanie.",
                   "the key does not match the one in the service settings, or the service does not require "
                   "encryption."},
                  pick);
    // Also serves as the last fallback of mrpCheckText.
    case MRPText::kDetailsInLog:
      return said({"podrobnosti jsou v protokolu aplikace (mcp.log).", "podrobnosti sú v protokole aplikácie (mcp.log).",
                   "the details are in the app's log (mcp.log)."},
                  pick);
    case MRPText::kUnencrypted:
      // The English text quotes the service setting under its Slovak name.
      return said({"Služba MRP-K/S odpovídá i na nešifrované požadavky, takže její údaje může číst kdokoli v síti, kdo "
                   "se dostane k jejímu portu. Správce v nastavení služby zapne „Vyžadovat šifrování“; potom nastavení "
                   "zopakujte.",
                   "Služba MRP-K/S odpovedá aj na nešifrované požiadavky, takže jej údaje môže čítať ktokoľvek v sieti, "
                   "kto sa dostane k jej portu. Správca v nastavení služby zapne „Vyžadovať šifrovanie“; potom "
                   "nastavenie zopakujte.",
                   "The MRP-K/S service also answers requests without encryption, so anyone on the network who reaches "
                   "its port can read its data. The administrator turns on \"Vyžadovať šifrovanie\" in the service "
                   "settings; then repeat this setup."},
                  pick);
    case MRPText::kChangedMeanwhile:
      return said({"Připojení k MRP-K/S se mezitím změnilo. Nastavte službu znovu.",
                   "Pripojenie k MRP-K/S sa medzitým zmenilo. Nastavte službu znova.",
                   "The connection to MRP-K/S changed in the meantime. Set up the service again."},
                  pick);
  }
  // Reached only for a value outside the enumerators, and then gives an empty text.
  return "";
}

std::string mrpPromptText(std::int64_t firm, const std::string& server, const TextChooser& pick) {
  // The same placeholders appear in the same order in all three languages, so one argument list,
  // firm then server, fits whichever text pick returns.
  return fmt(pick("Jméno a heslo uživatele MRP-K/S pro firmu č. %d na serveru %s. Heslo se ukládá zašifrované jen v "
                  "tomto počítači a předává se jen programu; server Orvik dostane pouze jméno.",
                  "Meno a heslo používateľa MRP-K/S pre firmu č. %d na serveri %s. Heslo sa ukladá zašifrované len v "
                  "tomto počítači a odovzdáva sa len programu; server Orvik dostane iba meno.",
                  "The name and password of an MRP-K/S user for company no. %d on the server %s. The password is "
                  "stored encrypted on this computer only and passed only to the program; the Orvik server receives "
                  "only the name."),
             firm, server);
}

std::string mrpAPIPromptText(std::int64_t firm, int port, const std::vector<std::string>& groups,
                             const TextChooser& pick) {
  // The order of this table, not the order of groups, sets the order of the listed labels; names
  // in groups that are missing from the table are left out.
  static const std::vector<std::pair<std::string_view, Words>> kLabels = {
      {"invoices",
       {"faktury s úhradami a přílohami", "faktúry s úhradami a prílohami", "invoices with payments and attachments"}},
      {"journal", {"účetní deník", "účtovný denník", "the accounting journal"}},
      {"addresses", {"adresář a kontakty", "adresár a kontakty", "addresses and contacts"}},
      {"orders", {"objednávky", "objednávky", "orders"}},
      {"stock", {"sklad", "sklad", "stock"}},
      {"codes", {"číselníky", "číselníky", "code lists"}},
  };
  std::string labels;
  for (const auto& [group, words] : kLabels) {
    // A group is listed only once even if groups names it twice, because the loop walks the table
    // and only searches groups.
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) continue;
    if (!labels.empty()) labels += ", ";
    // For groups {"stock", "invoices"} in English, the loop yields "invoices with payments and
    // attachments, stock".
    labels += said(words, pick);
  }
  // With no known group, the prompt ends with pick's word for none instead of an empty list.
  if (labels.empty()) labels = pick("žádné", "žiadne", "none");
  // firm fills the first %d, port the second and labels the %s, in that order in every language.
  return fmt(pick("Jméno uživatele MRP-K/S, pod kterým správce spouští automatickou službu firmy č. %d na portu %d, a "
                  "její tajný klíč (Nastavení režimu služby – Komunikace, 44 znaků). Klíč se ukládá zašifrovaný jen v "
                  "tomto počítači a neodesílá se. Služba nekontroluje práva uživatele na čtení, proto asistent přes ni "
                  "čte jen schválené agendy: %s.",
                  "Meno používateľa MRP-K/S, pod ktorým správca spúšťa automatickú službu firmy č. %d na porte %d, a "
                  "jej tajný kľúč (Nastavenie režimu služby – Komunikácia, 44 znakov). Kľúč sa ukladá zašifrovaný len "
                  "v tomto počítači a neodosiela sa. Služba nekontroluje práva používateľa na čítanie, preto asistent "
                  "cez ňu číta len schválené agendy: %s.",
                  "Enter the MRP-K/S user under which the administrator runs the automatic service for company no. %d "
                  "on port %d, and the service's secret key (service settings – Communication, 44 characters). The "
                  "key is stored encrypted on this computer only and is never sent. The service does not check the "
                  "user's read rights, so the assistant reads only the approved agendas through it: %s."),
             firm, port, labels);
}

std::string mrpFieldText(std::string_view key, const TextChooser& pick) {
  // The table is keyed by the name of the setup field that was rejected, and each text states the
  // form that field accepts.
  static const std::vector<std::pair<std::string_view, Words>> kTexts = {
      {"server",
       {"Server zadejte jako jeho název nebo adresu, případně s portem: localhost/3050.",
        "Server zadajte ako jeho názov alebo adresu, prípadne s portom: localhost/3050.",
        "Enter the server as its name or address, optionally with the port: localhost/3050."}},
      {"database",
       {"Cesta k databázi je složka s daty, jak ji vidí server: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
        "Cesta k databáze je priečinok s dátami, ako ho vidí server: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
        "The database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data."}},
      {"firm", {"Číslo firmy je od 1 do 9999.", "Číslo firmy je od 1 do 9999.", "The company number is from 1 to 9999."}},
      {"user", {"Jméno uživatele není platné.", "Meno používateľa nie je platné.", "The user name is not valid."}},
      {"admin",
       {"Uživatelé MRPDBA a SYSDBA se pro asistenta nepoužívají. Správce programu vytvoří pro asistenta samostatného "
        "uživatele s potřebnými právy.",
        "Používatelia MRPDBA a SYSDBA sa pre asistenta nepoužívajú. Správca programu vytvorí pre asistenta "
        "samostatného používateľa s potrebnými právami.",
        "The users MRPDBA and SYSDBA are not used for the assistant. The program's administrator creates a separate "
        "user with the required rights for it."}},
      {"profile",
       {"Kód profilu má nejvýše 20 písmen a číslic.", "Kód profilu má najviac 20 písmen a číslic.",
        "A profile code has at most 20 letters and digits."}},
  };
  // A linear search; a key not in the table, an empty key included, gives an empty text.
  for (const auto& [k, words] : kTexts)
    if (k == key) return said(words, pick);
  return "";
}

// failure is the run's error and code its result code; every text returned begins in lower case.
std::string mrpCheckText(const Error& failure, std::int64_t code, const TextChooser& pick) {
  // In this order: a run refused for one of these reasons never reached a
  // result code.
  static const std::vector<std::pair<std::string_view, Words>> kReasons = {
      {"pocet licencovanych pripojeni",
       {"program nemá volné licenční připojení. Zavřete ho na jiném počítači nebo počkejte, až se připojení uvolní.",
        "program nemá voľné licenčné pripojenie. Zatvorte ho na inom počítači alebo počkajte, kým sa pripojenie "
        "uvoľní.",
        "the program has no free licence seat. Close it on another computer or wait until a seat is free."}},
      {"meno a heslo je neplatne",
       {"program odmítl jméno nebo heslo uživatele.", "program odmietol meno alebo heslo používateľa.",
        "the program refused the user name or password."}},
      {"k tejto firme nemate povoleny pristup",
       {"uživatel nemá přístup k této firmě.", "používateľ nemá prístup k tejto firme.",
        "the user has no access to this company."}},
      {"v ciselniku firiem neexistuje",
       {"firma s tímto číslem v programu neexistuje.", "firma s týmto číslom v programe neexistuje.",
        "the program has no company with this number."}},
      {"limity skusobnej verzie",
       {"zkušební verze programu dosáhla svých limitů.", "skúšobná verzia programu dosiahla svoje limity.",
        "the program's trial edition reached its limits."}},
  };
  // The first phrase whose error matches wins. For example, a failure whose message equals
  // mrpLogWhy's error for the table's second phrase yields "the program refused the user name or
  // password."
  for (const auto& [phrase, words] : kReasons)
    if (isLogReason(failure, phrase)) return said(words, pick);
  // The result code is checked only when no refusal phrase matched; code 3 gets the text about the
  // missing right to export number series.
  if (code == 3)
    return said({"uživatel nemá právo na export číselných řad v režimu příkazového řádku (Nastavení > „CommandLine“ "
                 "režim).",
                 "používateľ nemá právo na export číselných radov v režime príkazového riadka (Nastavenie > "
                 "„CommandLine“ režim).",
                 "the user has no right to export the number series in the command line mode (Nastavenie > "
                 "\"CommandLine\" režim)."},
                pick);
  // Any other code, 0 included, with no matching phrase ends with the pointer to mcp.log.
  return mrpText(MRPText::kDetailsInLog, pick);
}

}  // namespace orvik::logins
