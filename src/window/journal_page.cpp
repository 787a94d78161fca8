/*
 * Renders the journal's entries as one self-contained HTML page in Czech, Slovak or English, any
 * other language falling back to Slovak. journalPage keeps at most the last maxLines entries,
 * counts refusals and failures among them, and lists them newest first under one heading per local
 * minute. The helpers turn kinds, program keys, login changes and failure words into the page's
 * language and pass unknown values through as given. Every entry field passes through htmlText
 * before it enters the markup, and localMs has the shape of the toLocal argument.
 */
#include "window/journal_page.h"

#include <cstdio>
#include <ctime>

namespace orvik::window {
namespace {

using journal::Entry;

// One phrase in each of the page's three languages.
struct LangWords {
  const char* cs;
  const char* sk;
  const char* en;
};

std::string inLang(std::string_view lang, const LangWords& w) {
  // Anything but "cs" or "en", the empty string included, gets the Slovak words.
  if (lang == "cs") return w.cs;
  if (lang == "en") return w.en;
  return w.sk;
}

// What kind of thing a line tells of.
LangWords kindWords(std::string_view kind) {
  // Unknown kinds get the generic words, which journalPage recognises by their English text and
  // replaces with the raw kind.
  if (kind == journal::kCall) return {"Volání", "Volanie", "Call"};
  if (kind == journal::kBatch) return {"Dávka volání", "Dávka volaní", "Batch of calls"};
  if (kind == journal::kXML) return {"Úloha XML", "Úloha XML", "XML job"};
  if (kind == journal::kMRP) return {"Úloha MRP-K/S", "Úloha MRP-K/S", "MRP-K/S job"};
  if (kind == journal::kFlexi) return {"Požadavek ABRA Flexi", "Požiadavka ABRA Flexi", "ABRA Flexi request"};
  if (kind == journal::kONIX) return {"Požadavek ONIX API", "Požiadavka ONIX API", "ONIX API request"};
  if (kind == journal::kQuery) return {"Dotaz do databáze", "Dopyt do databázy", "Database query"};
  if (kind == journal::kLogin) return {"Přihlašovací údaje", "Prihlasovacie údaje", "Login"};
  return {"Záznam", "Záznam", "Entry"};
}

bool isJob(std::string_view kind) {
  // These kinds get the job wording in outcomeText.
  return kind == journal::kXML || kind == journal::kMRP || kind == journal::kFlexi || kind == journal::kONIX;
}

// The programs' and accounts' names as their makers write them.
std::string programName(std::string_view key, std::string_view lang) {
  // An unknown key is shown as it is; only one key has words that depend on the language.
  if (key == "pohoda") return "POHODA";
  if (key == "pamica") return "PAMICA";
  if (key == "omega") return "Omega";
  if (key == "olymp") return "Olymp";
  if (key == "onix") return "ONIX";
  if (key == "mrp") return "MRP-K/S";
  if (key == "flexi") return "ABRA Flexi";
  if (key == "onixapi") return "ONIX API";
  if (key == "kros") return inLang(lang, {"účet KROS", "účet KROS", "KROS account"});
  return std::string(key);
}

std::string loginChange(std::string_view name, std::string_view lang) {
  // Login change names other than these four are shown as they are.
  if (name == "keep") return inLang(lang, {"uloženy", "uložené", "kept"});
  if (name == "none") return inLang(lang, {"nejsou potřeba", "nie sú potrebné", "not needed"});
  if (name == "remove") return inLang(lang, {"odebrány", "odstránené", "removed"});
  if (name == "refused") return inLang(lang, {"program je odmítl", "program ich odmietol", "refused by the program"});
  return std::string(name);
}

// The status words of failures, in words.
std::string failureWords(std::string_view word, std::string_view lang) {
  if (word == "outcome_unknown")
    return inLang(lang, {"výsledek neznámý", "výsledok neznámy", "outcome unknown"});
  if (word == "connection_changed")
    return inLang(lang, {"připojení se mezitím změnilo", "pripojenie sa medzitým zmenilo", "the connection changed"});
  if (word == "no_seat") return inLang(lang, {"žádná volná licence", "žiadna voľná licencia", "no free licence"});
  if (word == "not started") return inLang(lang, {"nespuštěno", "nespustené", "not started"});
  if (word == "blocked") return inLang(lang, {"zablokováno", "zablokované", "blocked"});
  if (word == "no_connection") return inLang(lang, {"bez připojení", "bez pripojenia", "no connection"});
  // An empty word reads as a plain error; unknown words are shown as they are.
  if (word == "error" || word.empty()) return inLang(lang, {"chyba", "chyba", "error"});
  return std::string(word);
}

std::string outcomeText(const Entry& e, std::string_view lang, std::string& cls) {
  // The class set here picks the li.refused or li.failed style rules; any outcome that is neither
  // refused nor failed counts as ran.
  if (e.outcome == journal::kRefused) {
    cls = "refused";
    return inLang(lang, {"Odmítnuto", "Odmietnuté", "Refused"});
  }
  if (e.outcome == journal::kFailed) {
    cls = "failed";
    std::string out = isJob(e.kind) ? inLang(lang, {"Úloha selhala", "Úloha zlyhala", "The job failed"})
                                     : inLang(lang, {"Selhalo", "Zlyhalo", "Failed"});
    return out + ": " + failureWords(e.detail, lang);
  }
  cls = "ran";
  std::string out = isJob(e.kind) ? inLang(lang, {"Úloha proběhla", "Úloha prebehla", "The job completed"})
                                  : inLang(lang, {"Provedeno", "Vykonané", "Done"});
  // For a completed entry a non-empty detail is shown as its HTTP status.
  if (!e.detail.empty()) out += " (HTTP " + e.detail + ")";
  return out;
}

std::string took(std::int64_t micros) {
  char buf[32];
  // Divisions truncate: 999 gives "999 µs", 1500 gives "1 ms", 9999999 gives "9999 ms" and
  // 10000000 gives "10 s".
  if (micros < 1000) std::snprintf(buf, sizeof buf, "%lld µs", static_cast<long long>(micros));
  else if (micros < 10'000'000) std::snprintf(buf, sizeof buf, "%lld ms", static_cast<long long>(micros / 1000));
  else std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(micros / 1'000'000));
  return buf;
}

std::string two(unsigned v) {
  std::string s = std::to_string(v);
  // 7 gives "07"; 10 and above stay as they are.
  return v < 10 ? "0" + s : s;
}

std::string minuteHeading(const journal::CivilTime& t, std::string_view lang) {
  std::string clock = two(t.hour) + ":" + two(t.minute);
  // English headings put year, month and day, the last two zero-padded, before the time; the
  // others put day, month and year unpadded with dots.
  if (lang == "en")
    return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + clock;
  return std::to_string(t.day) + ". " + std::to_string(t.month) + ". " + std::to_string(t.year) + " " + clock;
}

// The class names match those journalPage emits; each li's left border colour follows its outcome
// class.
constexpr char kStyle[] =
    "html,body{margin:0}"
    "body{font-family:\"Segoe UI\",sans-serif;background:#fafafa;color:#3f3f46;font-size:13px;padding:12px 14px}"
    ".name{font-weight:bold;font-size:20px;color:#18181b}"
    "h1{font-size:16px;margin:4px 0 2px;color:#18181b}"
    ".hint{margin:0 0 10px;color:#71717a}"
    ".counts{margin:0 0 12px}"
    "h2{font-size:13px;margin:14px 0 4px;color:#52525b;border-bottom:1px solid #e4e4e7;padding-bottom:2px}"
    "ul{list-style:none;margin:0;padding:0}"
    "li{background:#fff;border:1px solid #e4e4e7;border-left:4px solid #22c55e;border-radius:4px;"
    "margin:4px 0;padding:5px 8px}"
    "li.failed{border-left-color:#f59e0b}"
    "li.refused{border-left-color:#dc2626;background:#fef2f2}"
    ".time{color:#71717a;margin-right:6px;font-variant-numeric:tabular-nums}"
    ".program{display:inline-block;background:#e0e7ff;color:#3730a3;border-radius:3px;padding:0 5px;"
    "margin-left:6px;font-size:12px}"
    ".target{display:block;color:#52525b;word-break:break-all}"
    ".outcome{display:block}"
    "li.refused .outcome{color:#b91c1c;font-weight:bold}"
    "li.failed .outcome{color:#b45309}"
    ".reason{display:block;color:#7f1d1d}"
    ".took{color:#a1a1aa;margin-left:6px}"
    ".empty{color:#71717a}";

}  // namespace

std::int64_t localMs(std::int64_t utcMs) {
  // Floor division, so times before the epoch stay in the right second: -1 gives secs -1 and,
  // below, milli 999.
  std::int64_t secs = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
#ifdef _WIN32
  // When the conversion fails the UTC value comes back unchanged.
  if (localtime_s(&tm, &t) != 0) return utcMs;
#else
  if (!localtime_r(&t, &tm)) return utcMs;
#endif
  journal::CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = static_cast<unsigned>(tm.tm_mon + 1);
  c.day = static_cast<unsigned>(tm.tm_mday);
  c.hour = static_cast<unsigned>(tm.tm_hour);
  c.minute = static_cast<unsigned>(tm.tm_min);
  // A leap second 60 is clamped to 59.
  c.second = static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  c.milli = static_cast<unsigned>(utcMs - secs * 1000);
  // civilMs turns the local fields back into a count, so the result is the local wall-clock time
  // counted as if it were UTC.
  return journal::civilMs(c);
}

// Escapes the five characters that could end text or a quoted attribute, so entry data stands both
// in element content and in the double-quoted attributes used here.
std::string htmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string journalPage(const std::vector<Entry>& entries, std::string_view lang,
                        const std::function<std::int64_t(std::int64_t)>& toLocal, size_t maxLines) {
  // The lang attribute gets the same fallback as inLang.
  std::string code = lang == "cs" || lang == "en" ? std::string(lang) : "sk";
  std::string html = "<!DOCTYPE html><html lang=\"" + code +
                     "\"><head><meta charset=\"utf-8\"><title>Orvik</title><style>" + kStyle +
                     "</style></head><body><header><div class=\"name\">Orvik</div><h1>" +
                     htmlText(inLang(lang, {"Co Orvik udělal", "Čo Orvik urobil", "What Orvik did"})) +
                     "</h1><p class=\"hint\">" +
                     htmlText(inLang(lang,
                                     {"Nejnovější nahoře. Ctrl+J přepne zpět.", "Najnovšie hore. Ctrl+J prepne späť.",
                                      "Newest first. Ctrl+J switches back."})) +
                     "</p>";
  // With 500 entries and maxLines 200, first is 300 and entries 300 to 499 are shown; maxLines 0
  // shows nothing.
  size_t first = entries.size() > maxLines ? entries.size() - maxLines : 0;
  size_t refused = 0, failed = 0;
  for (size_t i = first; i < entries.size(); ++i) {
    if (entries[i].outcome == journal::kRefused) ++refused;
    if (entries[i].outcome == journal::kFailed) ++failed;
  }
  // No entry to show: the page ends after the header with the empty note and no counts.
  if (first == entries.size()) {
    html += "</header><p class=\"empty\">" +
            htmlText(inLang(lang, {"Zatím nic: server přes Orvik nic neudělal.",
                                   "Zatiaľ nič: server cez Orvik nič neurobil.",
                                   "Nothing yet: the server has done nothing through Orvik."})) +
            "</p></body></html>";
    return html;
  }
  html += "<p class=\"counts\">" +
          htmlText(inLang(lang, {"Záznamů: ", "Záznamov: ", "Entries: "}) + std::to_string(entries.size() - first) +
                   ", " + inLang(lang, {"odmítnuto: ", "odmietnutých: ", "refused: "}) + std::to_string(refused) +
                   ", " + inLang(lang, {"selhalo: ", "zlyhalo: ", "failed: "}) + std::to_string(failed)) +
          "</p></header>";

  // -1 stands for no section open yet.
  std::int64_t openMinute = -1;
  // Walks backwards from the last entry, newest first if the journal is in time order; the test
  // before the decrement lets first be 0 without underflow.
  for (size_t i = entries.size(); i-- > first;) {
    const Entry& e = entries[i];
    std::int64_t local = toLocal ? toLocal(e.atMs) : e.atMs;
    // Floor division again, so a local time just before the epoch falls into minute -1 rather than
    // 0.
    std::int64_t minute = local >= 0 ? local / 60000 : (local - 59999) / 60000;
    journal::CivilTime t = journal::civilTime(local);
    // A section closes and a new one opens whenever this entry's minute differs from the previous
    // one's.
    if (minute != openMinute) {
      if (openMinute != -1) html += "</ul></section>";
      html += "<section class=\"minute\"><h2>" + htmlText(minuteHeading(t, lang)) + "</h2><ul>";
      openMinute = minute;
    }
    std::string cls;
    std::string outcome = outcomeText(e, lang, cls);
    // data-kind keeps the raw kind whatever the displayed words.
    html += "<li class=\"" + cls + "\" data-kind=\"" + htmlText(e.kind) + "\"><span class=\"time\">" +
            two(t.hour) + ":" + two(t.minute) + ":" + two(t.second) + "</span><span class=\"what\">" +
            htmlText(kindWords(e.kind).en == std::string_view("Entry") ? e.kind : inLang(lang, kindWords(e.kind))) +
            " <b>" +
            htmlText(e.kind == journal::kLogin ? loginChange(e.name, lang) : e.name) + "</b></span>";
    if (!e.program.empty())
      html += "<span class=\"program\">" + htmlText(programName(e.program, lang)) + "</span>";
    if (!e.target.empty()) html += "<span class=\"target\">" + htmlText(e.target) + "</span>";
    html += "<span class=\"outcome\">" + htmlText(outcome) + "<span class=\"took\">" + htmlText(took(e.micros)) +
            "</span></span>";
    // Only refusals get a reason line; a failure's detail is already in the outcome text.
    if (e.outcome == journal::kRefused && !e.detail.empty())
      html += "<span class=\"reason\">" + htmlText(e.detail) + "</span>";
    html += "</li>";
  }
  // Closes the last section, which is always open here since at least one entry was written.
  html += "</ul></section></body></html>";
  return html;
}

}  // namespace orvik::window
