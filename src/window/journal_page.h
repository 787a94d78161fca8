// The journal page of the agent's window: what the agent did for the server,
// newest first, grouped by minute, refusals marked, in the user's language.
// Shown from the agent's own page text as the status page is, so that it
// opens while the server is down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_line.h"

namespace orvik::window {

// The window's shortcut to the journal and back: Ctrl+J.
inline constexpr unsigned kJournalKey = 'J';

// The local time of a moment given in Unix milliseconds, as milliseconds of
// a calendar that has no time zone (the system's time zone applied).
std::int64_t localMs(std::int64_t utcMs);

// Every text of the page is escaped as HTML text; `entries` are oldest
// first, as the journal reads them, and only the newest `maxLines` show.
// `toLocal` turns a line's time into the time the user reads.
std::string journalPage(const std::vector<journal::Entry>& entries, std::string_view lang,
                        const std::function<std::int64_t(std::int64_t)>& toLocal = localMs,
                        size_t maxLines = 1000);

// Text as HTML text: & < > " ' escaped.
std::string htmlText(std::string_view s);

}  // namespace orvik::window
