// One line of the journal: what the agent did for the server, told by what
// identifies the action and never by what it carried. The line is text with
// tab-separated fields so that a person can read the file too:
//
//   2026-12-16T04:50:01.123Z <tab> call <tab> pohoda <tab> ReadFile <tab> C:\Data\a.xml <tab> ran <tab> <tab> 1234
//
// time (UTC, milliseconds), kind, program, operation, target, outcome,
// detail, duration in microseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::journal {

// Kinds of line. The jobs carry the exchange in their kind.
inline constexpr char kCall[] = "call";
inline constexpr char kBatch[] = "batch";
inline constexpr char kXML[] = "xml";
inline constexpr char kMRP[] = "mrp";
inline constexpr char kFlexi[] = "flexi";
inline constexpr char kONIX[] = "onix";
inline constexpr char kQuery[] = "query";
inline constexpr char kLogin[] = "login";

// Outcomes.
inline constexpr char kRan[] = "ran";
inline constexpr char kRefused[] = "refused";
inline constexpr char kFailed[] = "failed";

struct Entry {
  std::int64_t atMs = 0;  // Unix time
  std::string kind;
  std::string program;  // product key of the program in use, or empty
  std::string name;     // the operation, the job's command or the login change
  std::string target;   // the window, file, database or login it touched
  std::string outcome;  // kRan, kRefused or kFailed
  std::string detail;   // the refusal's text, the status word, an HTTP code
  std::int64_t micros = 0;
  bool operator==(const Entry&) const = default;
};

// A moment as a calendar reads it (no time zone of its own).
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, milli = 0;
};
CivilTime civilTime(std::int64_t ms);
// Milliseconds since 1970-01-01 00:00 of a calendar moment.
std::int64_t civilMs(const CivilTime& t);

// The line with its line feed. Control characters in a field turn into
// spaces and long fields are cut at a character boundary, so that one line
// is always one record.
std::string formatLine(const Entry& e);
// A line without its line feed; nullopt for anything that is not a whole
// record.
std::optional<Entry> parseLine(std::string_view line);
// Every whole record of a journal file's text, oldest first. A last line
// without its line feed was cut by a crash or is being written: it is left
// out, as is any other line that does not read.
std::vector<Entry> parseJournal(std::string_view text);

// The kind of a job's failure from the answer's error text: its leading
// marker ("outcome_unknown", "connection_changed", "no_seat", "not started")
// or "error".
std::string failureWord(std::string_view error);

// A word that may stand in the journal for an error text: the text itself
// when it is one lower-case word ("no_connection"), else its marker
// (failureWord). Error texts may quote what a request carried: they stay out.
std::string errorWord(std::string_view error);

// The line of a job that ended after `micros`: ran, or failed with the word
// of its error.
Entry jobEntry(std::string_view kind, std::string name, std::string target, const std::string* error,
               std::int64_t micros);

// The path of a call as it is journalled: the query and fragment of a URL
// path dropped (they may carry filters, names or keys).
std::string pathOnly(std::string_view path);

}  // namespace orvik::journal
