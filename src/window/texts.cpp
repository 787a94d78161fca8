/*
 * Picks what the window tells the user by message kind and language code, and builds the local
 * status page. windowText switches on the kind and hands its three translations to pick, which
 * returns Czech for "cs", English for "en" and Slovak for any other code, including an empty one.
 * statusPage wraps one status text in a fixed HTML document with inline styles, so it needs
 * nothing from outside to render.
 */
#include "window/texts.h"

namespace orvik::window {
namespace {

// All three translations are built by the caller before the choice; a code such as "de" or "CS"
// matches neither comparison and gets the Slovak text.
std::string pick(std::string_view lang, std::string cs, std::string sk, std::string en) {
  if (lang == "cs") return cs;
  if (lang == "en") return en;
  return sk;
}

}  // namespace

std::string windowText(Text which, std::string_view lang) {
  // Copied into a std::string because the runtime-missing texts join it with +, which a literal
  // and a char array alone cannot do.
  const std::string page = kRuntimeDownloadPage;
  switch (which) {
    case Text::kRuntimeMissing:
      return pick(lang, "Chybí Microsoft Edge WebView2 Runtime. Nainstalujte ho z " + page + " a spusťte Orvik znovu.",
                  "Chýba Microsoft Edge WebView2 Runtime. Nainštalujte ho z " + page + " a spustite Orvik znova.",
                  "Microsoft Edge WebView2 Runtime is missing. Install it from " + page + " and start Orvik again.");
    case Text::kDidNotStart:
      return pick(lang,
                  "Okno Orvik se minule nespustilo. Jeho údaje WebView2 jsme smazali; pokud se to zopakuje, "
                  "opravte Microsoft Edge WebView2 Runtime v Nastavení > Aplikace.",
                  "Okno Orvik sa minule nespustilo. Jeho údaje WebView2 sme vymazali; ak sa to zopakuje, "
                  "opravte Microsoft Edge WebView2 Runtime v Nastavenia > Aplikácie.",
                  "The Orvik window did not start last time. Its WebView2 data was deleted; if this happens "
                  "again, repair Microsoft Edge WebView2 Runtime in Settings > Apps.");
    case Text::kCouldNotOpen:
      return pick(lang, "Okno Orvik se nepodařilo otevřít: ", "Okno Orvik sa nepodarilo otvoriť: ",
                  "The Orvik window could not be opened: ");
    case Text::kConnecting:
      return pick(lang, "Připojuji se…", "Pripájam sa…", "Connecting…");
    case Text::kServerUnavailable:
      return pick(lang, "Server není dostupný, zkouším znovu…", "Server nie je dostupný, skúšam znova…",
                  "The server is not available, trying again…");
    case Text::kLinkNotOpened:
      // Returned without pick, so every language gets this same Slovak sentence; the caller
      // appends the URL after the colon.
      return "Odkaz sa nepodarilo otvoriť, Windows nemá preň program: ";
  }
  // Reached only if `which` holds a value outside the listed enumerators, since each listed case
  // returns; the result is then empty.
  return {};
}

std::string statusPage(std::string_view status) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvik</title><style>"
      "html,body{height:100%;margin:0}"
      "body{display:flex;flex-direction:column;align-items:center;justify-content:center;"
      "font-family:\"Segoe UI\",sans-serif;background:#fafafa;color:#3f3f46}"
      ".name{font-weight:bold;font-size:20px;color:#18181b}"
      "</style></head><body><div class=\"name\">Orvik</div><p>";
  html += status;
  html += "</p></body></html>";
  return html;
}

}  // namespace orvik::window
