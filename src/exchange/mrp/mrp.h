// MRP-K/S exchanges as pure data and rules: the connection record with its
// identity and revision, the request and reply records and their JSON, the
// tables of commands, filters and import fields, the checks every request and
// import document passes before anything is run or sent, the reading of the
// command line's result file, the kept refusals, and two small caption tests.
// Nothing here touches files, processes or the network; every check gives no
// error or one error whose English text goes to the server unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::xml {
struct Token;
}  // namespace orvik::xml

namespace orvik {

// One MRP-K/S connection as the agent keeps and shows it. The MRP password
// and the API's key are never part of it: they stay in the kept login.
struct MRPConn {
  std::string server;    // localhost/3050
  std::string database;  // the data folder as the database server sees it
  std::int64_t firm = 0;
  std::string user;
  std::string profFV, profFP, profPDF;  // import/print profile codes
  std::string api;                      // "127.0.0.1:" and the port, or empty
  std::string apiUser;
  std::vector<std::string> apiReads;  // approved API export codes

  // The key of the first field that breaks its rule ("server", "database",
  // "firm", "user", "admin", "profile", "api"), empty when all hold.
  std::string field() const;
  Status check() const;
  // 16 lower-case hex digits that name the connection (server, database,
  // company, user) whatever its profiles and API settings.
  std::string id() const;
  // 16 lower-case hex digits that change with the profiles and API settings.
  std::string rev() const;
  std::string profile(std::string_view command) const;
  bool apiRead(std::string_view command) const;
};

struct MRPRequest {
  std::string conn, rev, command;
  std::map<std::string, std::string> filter;
  std::string data;  // bytes
  bool api = false;
  std::string requestId;
  std::int64_t from = 0, to = 0;
};

struct MRPFile {
  std::string name, data;
};

struct MRPAPIError {
  std::string code, errorClass, message;
};

struct MRPReply {
  std::string result;  // bytes
  std::vector<MRPFile> files;
  std::string log;
  std::string data;  // bytes
  std::optional<MRPAPIError> error;
};

// JSON forms. Keys are matched without regard to case, unknown keys ignored;
// byte fields are standard base64 with padding.
std::string encodeMRPConn(const MRPConn& c);
Result<MRPConn> decodeMRPConn(std::string_view text);
std::string encodeMRPRequest(const MRPRequest& r);
Result<MRPRequest> decodeMRPRequest(std::string_view text);
std::string encodeMRPReply(const MRPReply& r);
Result<MRPReply> decodeMRPReply(std::string_view text);

// --- tables ------------------------------------------------------------------

using MRPFieldSet = std::set<std::string, std::less<>>;

// A command-line export: the list element its document holds and the
// filters it accepts.
struct MRPExport {
  std::string_view list;
  std::vector<std::string_view> filters;
};

// A command-line import: the list and document elements and the field set.
struct MRPImport {
  std::string_view list, doc;
  const MRPFieldSet* fields;
};

struct MRPAPIExport {
  std::string_view group;
  std::vector<std::string_view> filters;
  bool paging = false;
  std::string_view agenda;  // the command-line export whose refusal bars it
};

struct MRPAPIWrite {
  std::string_view list, doc;
  const MRPFieldSet* fields;
  std::string_view one;  // a field path that occurs exactly once, or empty
  std::size_t max = 0;
};

inline constexpr std::size_t kMRPImportMax = 4194304;
inline constexpr std::size_t kMRPAttachmentMax = 11250344;  // 8 MiB of base64 and room for the rest
inline constexpr int kMRPDeniedMax = 300;
inline constexpr std::int64_t kMRPPageRows = 1000;

const MRPExport* mrpExport(std::string_view command);
const MRPImport* mrpImport(std::string_view command);
const MRPAPIExport* mrpAPIExport(std::string_view command);
const MRPAPIWrite* mrpAPIWrite(std::string_view command);
// Every API export code, ascending.
std::vector<std::string> mrpAPIExportCodes();
// The API export groups in the order the setup window lists them.
const std::vector<std::string>& mrpAPIGroups();
// What a result code means, or empty outside 0 to 14.
std::string_view mrpResultText(std::int64_t code);

const MRPFieldSet& mrpInvoiceFields();
const MRPFieldSet& mrpAccountingFields();
const MRPFieldSet& mrpPaymentFields();
const MRPFieldSet& mrpAttachmentFields();

// --- checks ------------------------------------------------------------------

Status mrpRequestOK(const MRPRequest& r);
Status mrpAPIRequestOK(const MRPRequest& r);
Status mrpImportOK(std::string_view command, std::string_view data);
Status mrpDocOK(std::string_view command, std::string_view data, std::string_view list, std::string_view doc,
                const MRPFieldSet& fields, std::string_view one, std::size_t max);

// The charset hook of every XML reading of MRP-K/S data.
Result<std::string> mrpCharset(std::string_view charset, std::string_view input);

struct MRPResult {
  std::int64_t code = 0;
  std::string message, detail;
  std::int64_t count = 0;
  std::string data;  // the raw XML inside Data, UTF-8, trimmed
};
// `watch`, when set, sees every token of the file in order, so a check of
// the same bytes can ride on this one reading of them. With `dataView` the
// inner XML of Data is not copied into `data` but given there, as a view
// into `data`'s bytes: a result of tens of MiB is then never held twice.
Result<MRPResult> parseMRPResult(std::string_view data, std::string_view command,
                                 const std::function<void(const xml::Token&)>& watch = {},
                                 std::string_view* dataView = nullptr);

bool mrpFileName(std::string_view name);
std::vector<std::string> mrpDenyUpdate(const std::vector<std::string>& list, std::string_view key,
                                       std::int64_t code);
std::vector<std::string> mrpAPIGroupOf(const std::vector<std::string>& groups);
bool mrpRefused(std::string_view text);
bool mrpLoginServer(std::string_view caption, std::string_view server);
MRPFieldSet mrpPaths(std::string_view text);

// The value patterns, for the callers that check single values.
bool mrpServerOK(std::string_view s);
bool mrpDatabaseOK(std::string_view s);
bool mrpUserOK(std::string_view s);
bool mrpProfileOK(std::string_view s);
bool mrpAPIAddressOK(std::string_view s);
bool mrpFilterValueOK(std::string_view s);
bool mrpRequestIdOK(std::string_view s);

}  // namespace orvik
