/*
 * Holds the command tables and the rules that requests, connections, import documents and result
 * files must meet. Static tables map each command code to its export, import, API export or API
 * write descriptor, and lookups return pointers into them. mrpRequestOK splits on the request's
 * api flag, checks filters and paging against the table entry, and checks import documents with
 * mrpDocOK as a token stream. parseMRPResult reads a command-line result file in one pass and can
 * report its data as a view, not a copy. MRPConn::id and rev are short SHA-256 prefixes that
 * detect a change of connection or of its settings. The rest updates kept refusals, lists API
 * codes by group, and matches window captions.
 */
#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/format.h"
#include "text/cp1250.h"
#include "exchange/mrp/mrp.h"
#include "text/simple_case.h"
#include "exchange/xml.h"
#include "identity/p256.h"

namespace orvik {
namespace {

using Names = std::vector<std::string_view>;

// These tests are ASCII only: a byte of 0x80 or above is never a letter or digit, so non-ASCII
// names fail fromSet.
bool inSet(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The bounds count bytes. For example, "ab_c" with bounds 1 to 63 and extra "_.$@-" passes, and
// "ab c" fails on the space.
bool fromSet(std::string_view s, size_t minLen, size_t maxLen, std::string_view extra) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || inSet(c, extra); });
}

bool containsAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

// Takes the first 8 bytes of the digest as 16 lowercase hex digits; the digest must hold at least
// 8 bytes.
std::string hex8(std::string_view digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    unsigned char b = static_cast<unsigned char>(digest[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// ASCII case-insensitive, so "sysdba" and "MrpDba" are both administrators.
bool isAdmin(std::string_view user) { return equalFoldAscii(user, "MRPDBA") || equalFoldAscii(user, "SYSDBA"); }

// --- tables -------------------------------------------------------------------

const Names kInvoiceFilters = {"DocumentNumber", "UUID",         "CompanyId",      "PaymentState",
                               "PaymentsToDate", "IssueDate",    "TaxPointDate",   "PaymentDueDate",
                               "CostCentre",     "ContractNumber", "OrderNumber", "OriginalOrderNumber"};
// Every invoice filter except the last, OriginalOrderNumber. This relies on that name staying last
// in kInvoiceFilters.
const Names kIncomingFilters(kInvoiceFilters.begin(), kInvoiceFilters.end() - 1);
const Names kJournalFilters = {"SourceDocument", "CostCentre",    "ContractNumber", "Activity", "Date",
                               "PairingSymbol",  "DocumentNumber", "Text",          "Archive",  "AccountsFilter"};
const Names kAddressFilters = {"CompanyId",  "VatNumber",    "VatNumberSK", "Name",          "CustomerName",
                               "City",       "ZipCode",      "CountryCode", "NaturalPerson", "AddressFormationDate",
                               "UserField1", "UserField2",   "UserField3",  "UserField4",    "UserField5"};
const Names kStockCardFields = {"SKKAR.CISLO",   "SKKAR.NAZOV",     "SKKAR.KOD",       "SKKAR.KOD1", "SKKAR.KOD2",
                                "SKKAR.KOD3",    "SKKAR.SKUPINA",   "SKKAR.CISKAT",    "SKKAR.TYP_POL",
                                "SKKAR.SADZBADPH", "SKKAR.BEZDPH", "SKKAR.POUZIVANA", "SKKAR.DODAVATEL",
                                "SKKAR.DAT_ZAR"};

// `a` is taken by value, so the caller's list is never changed.
Names join(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Maps each command to its list element name and allowed filters. An empty filter list makes
// filtersOK reject any filter. The map is built once, on first use.
const std::map<std::string_view, MRPExport>& exportTable() {
  static const std::map<std::string_view, MRPExport> t = {
      {"EXPOSNOVA", {"AccountList", {}}},
      {"EXPCISRAD", {"SeriesList", {}}},
      {"EXPCISPOKL", {"CashRegistersList", {}}},
      {"EXPSTREDISKA", {"CostCentreList", {}}},
      {"EXPZAKAZKY", {"ContractList", {}}},
      {"EXPCINNOSTI", {"ActivityList", {}}},
      {"EXPTYPYDPH", {"TaxCodeList", {}}},
      {"EXPPREDKONT", {"PreAsignmentList", {}}},
      {"EXPFAKVY", {"IssuedInvoices", kInvoiceFilters}},
      {"EXPFAKPR", {"IncomingInvoices", kIncomingFilters}},
      {"EXPUCDE", {"AccountingItems", kJournalFilters}},
      {"EXPADRES20", {"AddressList", kAddressFilters}},
      {"EXPFAKVYPDF", {"IssuedInvoices", {"DocumentNumber", "UUID"}}},
  };
  return t;
}

// The field sets are pointed to, not copied; they are function statics and live until the program
// ends.
const std::map<std::string_view, MRPImport>& importTable() {
  static const std::map<std::string_view, MRPImport> t = {
      {"IMPFAKVY1", {"IssuedInvoices", "Invoice", &mrpInvoiceFields()}},
      {"IMPFAKPR1", {"IncomingInvoices", "Invoice", &mrpInvoiceFields()}},
      {"IMPUCDE", {"AccountingItems", "AccountingItem", &mrpAccountingFields()}},
  };
  return t;
}

// Each entry gives the group, the allowed filters, whether paging is allowed, and a code. Where
// not empty, the code is always a key of exportTable.
const std::map<std::string_view, MRPAPIExport>& apiExportTable() {
  static const Names eo = join({"stavy", "cisloSkladu", "cisloCeny", "polePoznamka1", "poleDetail2", "mena"},
                               kStockCardFields);
  static const Names ceneo = join({"cisloSkladu", "cisloCeny", "cenovaSkupina", "datum", "cenySDPH"}, kStockCardFields);
  static const Names eo2 = {"WarehouseNumber", "Statuses",      "Prices",        "RelatedCards",   "StockCardNumber",
                            "StockCardName",   "TaxPercent",    "CatalogNumber", "StockCardEshopID", "EANCode",
                            "StockCardCode1",  "StockCardCode2", "StockCardCode3", "UserField1",     "UserField2",
                            "UserField3",      "UserField4",    "UserField5",    "GroupCode",      "ShortNote",
                            "Note",            "StockCardName2", "NoChangePrice", "CardType"};
  static const std::map<std::string_view, MRPAPIExport> t = {
      {"EXPKONTAKTY", {"addresses", {}, false, ""}},
      {"EXPADR20", {"addresses", kAddressFilters, true, "EXPADRES20"}},
      {"EXPSKLADY", {"stock", {}, false, ""}},
      {"EXPSKUPZBOZI", {"stock", {}, false, ""}},
      {"EXPKATZBOZI", {"stock", {}, false, ""}},
      {"EXPCENSKUP", {"stock", {}, false, ""}},
      {"EXPEO0", {"stock", eo, false, ""}},
      {"EXPEO1", {"stock", eo, false, ""}},
      {"EXPEO2", {"stock", eo2, true, ""}},
      {"CENEO0", {"stock", ceneo, false, ""}},
      {"EXPSP0",
       {"stock",
        {"DocumentNumber", "WarehouseNumber", "WarehouseIncomeDocument", "IssueDate", "WarehouseTransactionType",
         "WarehouseTransactionType2", "CompanyId", "CostCentre", "ContractNumber"},
        false,
        ""}},
      {"EXPSTR0", {"codes", {}, true, "EXPSTREDISKA"}},
      {"EXPZAK0", {"codes", {}, true, "EXPZAKAZKY"}},
      {"EXPOSN0", {"codes", {}, true, "EXPOSNOVA"}},
      {"EXPCISRAD0", {"codes", {}, false, "EXPCISRAD"}},
      {"EXPTYPYDPH", {"codes", {}, false, "EXPTYPYDPH"}},
      {"EXPCINNOSTI", {"codes", {}, false, "EXPCINNOSTI"}},
      {"EXPPREDKONT", {"codes", {}, false, "EXPPREDKONT"}},
      {"EXPDOPRAVA", {"codes", {}, false, ""}},
      {"EXPUHRADY", {"codes", {}, false, ""}},
      {"EXPTYPYPOL", {"codes", {}, false, ""}},
      {"EXPTYPYPLN", {"codes", {}, false, ""}},
      {"EXPPOLFAK", {"codes", {}, false, ""}},
      {"EXPFV0", {"invoices", kInvoiceFilters, true, "EXPFAKVY"}},
      {"EXPFV1", {"invoices", kInvoiceFilters, true, "EXPFAKVY"}},
      {"EXPFV3", {"invoices", kInvoiceFilters, true, "EXPFAKVY"}},
      {"EXPFV4", {"invoices", {"DocumentNumber", "UUID", "FileName"}, false, "EXPFAKVY"}},
      {"EXPFVPDF", {"invoices", {"DocumentNumber"}, false, "EXPFAKVY"}},
      {"EXPFP0", {"invoices", kIncomingFilters, true, "EXPFAKPR"}},
      {"EXPFP1", {"invoices", kIncomingFilters, true, "EXPFAKPR"}},
      {"EXPUCDE", {"journal", kJournalFilters, true, "EXPUCDE"}},
      {"EXPOP0",
       {"orders", {"OBJPR.CISLO", "OBJPR.DATUM", "OBJPR.ORIGCISLO", "OBJPR.ICO", "polozky", "typDokladu"}, false, ""}},
      {"EXPOP1",
       {"orders",
        {"DocumentNumber", "OriginalOrderNumber", "CompanyId", "CostCentre", "ContractNumber", "IssueDate",
         "OriginalIssueDate", "DeliveryDate", "ProcessingStatus", "Offer"},
        false,
        ""}},
      {"EXPOV1",
       {"orders",
        {"DocumentNumber", "CompanyId", "CostCentre", "ContractNumber", "IssueDate", "DeliveryDate",
         "ProcessingStatus", "Inquiry"},
        false,
        ""}},
  };
  return t;
}

// Each entry gives list and document names, the allowed fields, a path that must occur exactly
// once when not empty, and the largest document in bytes. Attachment writes use their own larger
// or smaller limit, kMRPAttachmentMax.
const std::map<std::string_view, MRPAPIWrite>& apiWriteTable() {
  static const std::map<std::string_view, MRPAPIWrite> t = {
      {"IMPFV0", {"IssuedInvoices", "Invoice", &mrpInvoiceFields(), "", kMRPImportMax}},
      {"IMPFP0", {"IncomingInvoices", "Invoice", &mrpInvoiceFields(), "", kMRPImportMax}},
      {"IMPUHRFV", {"IssuedInvoices", "Invoice", &mrpPaymentFields(), "Payments/Payment", kMRPImportMax}},
      {"IMPUHRFP", {"IncomingInvoices", "Invoice", &mrpPaymentFields(), "Payments/Payment", kMRPImportMax}},
      {"IMPFVPR", {"IssuedInvoices", "Invoice", &mrpAttachmentFields(), "Attachments/Attachment", kMRPAttachmentMax}},
      {"IMPFPPR", {"IncomingInvoices", "Invoice", &mrpAttachmentFields(), "Attachments/Attachment", kMRPAttachmentMax}},
  };
  return t;
}

// Returns nullptr for an unknown code. A returned pointer stays valid because the tables are never
// changed.
template <class T>
const T* lookup(const std::map<std::string_view, T>& t, std::string_view k) {
  auto it = t.find(k);
  return it == t.end() ? nullptr : &it->second;
}

bool named(const Names& names, std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); }

// Each filter's name among `allowed` and its value a value MRP takes.
Status filtersOK(std::string_view command, const MRPRequest& r, const Names& allowed) {
  // Stops at the first filter that is not allowed or whose value fails mrpFilterValueOK.
  for (auto& [name, value] : r.filter) {
    if (!named(allowed, name)) return fail(fmt("%s takes no filter %s", command, name));
    if (!mrpFilterValueOK(value)) return fail(fmt("the filter %s is not a value MRP takes", name));
  }
  return {};
}

const std::string* filterValue(const MRPRequest& r, const std::string& name) {
  auto it = r.filter.find(name);
  return it == r.filter.end() ? nullptr : &it->second;
}

// Characters that would make a one-document filter match many.
constexpr std::string_view kWildcards = ".|*";

// Parses a decimal integer with an optional sign, as the other end reads one.
std::optional<std::int64_t> decimal(std::string_view s) {
  // from_chars does not accept '+', so a leading plus is stripped here. "+5" gives 5, "-5" gives
  // -5, and "+-5", "", "5x" and values outside int64 give nothing.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// --- field sets ----------------------------------------------------------------

MRPFieldSet mrpPaths(std::string_view text) {
  // Each word of the text becomes one path in the set.
  MRPFieldSet out;
  for (auto& w : splitFields(text)) out.insert(w);
  return out;
}

const MRPFieldSet& mrpInvoiceFields() {
  // A nested path is listed together with all its ancestors, because mrpDocOK checks every element
  // below the document by its full path. For example, Items/Item/Quantity needs Items and
  // Items/Item listed too.
  static const MRPFieldSet s = mrpPaths(R"(
    DocumentNumberPrefix UUID IssueDate CurrencyCode ValuesWithTax TaxCode ZeroTaxRateAmount
    ReducedTaxRateAmount BaseTaxRateAmount ReducedTaxRateTax BaseTaxRateTax TaxPointDate DeliveryDate
    PaymentDueDate OriginalDocumentNumber DocType CreditNoteOriginalNumber VariableSymbol Note
    ImportParams ImportParams/ReCalcTotals
    Company Company/CompanyId Company/Name Company/Street Company/City Company/ZipCode
    Company/CountryCode Company/VatNumber Company/VatNumberSK
    Items Items/Item Items/Item/Description Items/Item/RowType Items/Item/TaxCode Items/Item/UnitCode
    Items/Item/Quantity Items/Item/UnitPrice Items/Item/TaxPercent Items/Item/CostCentre
    Items/Item/ContractNumber)");
  return s;
}

const MRPFieldSet& mrpAccountingFields() {
  static const MRPFieldSet s = mrpPaths(R"(
    SourceDocument SourceDocumentPrefix Description DocumentDate Items Items/Item
    Items/Item/CostCentre Items/Item/ContractNumber Items/Item/Text Items/Item/PairingSymbol
    Items/Item/Amount Items/Item/DocumentNumber Items/Item/AccountingDate Items/Item/CreditSynth
    Items/Item/CreditAnalyt Items/Item/DebitSynth Items/Item/DebitAnalyt)");
  return s;
}

const MRPFieldSet& mrpPaymentFields() {
  static const MRPFieldSet s = mrpPaths(R"(
    DocumentNumber UUID Payments Payments/Payment Payments/Payment/PaymentDate
    Payments/Payment/DocumentNumber Payments/Payment/Amount)");
  return s;
}

const MRPFieldSet& mrpAttachmentFields() {
  static const MRPFieldSet s = mrpPaths(R"(
    DocumentNumber UUID Attachments Attachments/Attachment Attachments/Attachment/FileName
    Attachments/Attachment/FileContent)");
  return s;
}

const MRPExport* mrpExport(std::string_view command) { return lookup(exportTable(), command); }
const MRPImport* mrpImport(std::string_view command) { return lookup(importTable(), command); }
const MRPAPIExport* mrpAPIExport(std::string_view command) { return lookup(apiExportTable(), command); }
const MRPAPIWrite* mrpAPIWrite(std::string_view command) { return lookup(apiWriteTable(), command); }

// The codes come out in the map's key order.
std::vector<std::string> mrpAPIExportCodes() {
  std::vector<std::string> out;
  for (auto& [code, e] : apiExportTable()) out.emplace_back(code);
  return out;
}

const std::vector<std::string>& mrpAPIGroups() {
  static const std::vector<std::string> g = {"invoices", "journal", "addresses", "orders", "stock", "codes"};
  return g;
}

// The code is an index into this table. Codes from 0 to 14 have a text, and any other code gives
// an empty view, which parseMRPResult treats as no valid result.
std::string_view mrpResultText(std::int64_t code) {
  static constexpr std::string_view kTexts[] = {
      "not stated",
      "done without errors",
      "unknown or wrong command",
      "the MRP user lacks the rights for this command",
      "the command is suspended",
      "no profile given",
      "wrong profile",
      "the profile with this code was not found",
      "a paid add-on module of MRP is needed",
      "the parameter file could not be read",
      "wrong filter",
      "file error (path, reading or writing)",
      "done only in part, with errors",
      "the command failed",
      "the cash register (CashRegisterIdentif) was not found",
  };
  if (code < 0 || code >= static_cast<std::int64_t>(std::size(kTexts))) return {};
  return kTexts[code];
}

// --- value patterns --------------------------------------------------------------

bool mrpServerOK(std::string_view s) {
  // Only the first slash splits off the port. The port is 1 to 5 digits with no range check, so
  // "99999" passes and "a/30/50" fails. The host is 1 to 253 characters of ASCII letters, digits
  // and "._:[]-", for example "localhost/3050".
  size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    std::string_view port = s.substr(slash + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), digit)) return false;
    s = s.substr(0, slash);
  }
  return fromSet(s, 1, 253, "._:[]-");
}

// The path starts with a drive ("C:\") or a UNC prefix ("\\"). The rest is 1 to 255 UTF-8 code
// points with no control character and none of <>"|?*. ".." anywhere in the path is refused, and
// "C:\" alone fails the count.
bool mrpDatabaseOK(std::string_view s) {
  std::string_view rest;
  if (s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' && s[2] == '\\')
    rest = s.substr(3);
  else if (s.substr(0, 2) == "\\\\")
    rest = s.substr(2);
  else
    return false;
  size_t count = 0;
  for (size_t i = 0; i < rest.size();) {
    char32_t cp;
    size_t n = decodeUtf8(rest, i, cp);
    if (n == 0 || cp < 0x20 || (cp < 0x80 && inSet(static_cast<char>(cp), "<>\"|?*"))) return false;
    i += n;
    ++count;
  }
  return count >= 1 && count <= 255 && s.find("..") == std::string_view::npos;
}

bool mrpUserOK(std::string_view s) { return fromSet(s, 1, 63, "_.$@-"); }
// A profile may be empty, which means none is named.
bool mrpProfileOK(std::string_view s) { return fromSet(s, 0, 20, "_.-"); }

bool mrpAPIAddressOK(std::string_view s) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (s.substr(0, kHost.size()) != kHost) return false;
  std::string_view port = s.substr(kHost.size());
  if (port.empty() || port.size() > 5 || port[0] == '0' || !std::all_of(port.begin(), port.end(), digit)) return false;
  return port.size() < 5 || port <= "65535";
}

// 1 to 200 valid UTF-8 code points, with no control character and none of <, > or &.
bool mrpFilterValueOK(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    if (n == 0 || cp < 0x20 || cp == '<' || cp == '>' || cp == '&') return false;
    i += n;
    ++count;
  }
  return count >= 1 && count <= 200;
}

bool mrpRequestIdOK(std::string_view s) { return fromSet(s, 8, 20, "-"); }

// 1 to 100 bytes of valid UTF-8 with no C0, DEL or C1 control and none of the characters Windows
// forbids in file names.
bool mrpFileName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    size_t n = decodeUtf8(name, i, cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp < 0x80 && inSet(static_cast<char>(cp), "<>:\"/\\|?*")) return false;
    i += n;
  }
  return true;
}

// --- the connection ----------------------------------------------------------------

std::string MRPConn::field() const {
  // Returns the first field that fails, in this fixed order, or "" when all pass. The user name is
  // checked before the admin test. With no API address, apiUser and apiReads must be empty. With
  // one, the address, a user who is not an administrator and known API export codes are required.
  if (!mrpServerOK(server)) return "server";
  if (!mrpDatabaseOK(database)) return "database";
  if (firm < 1 || firm > 9999) return "firm";
  if (!mrpUserOK(user)) return "user";
  if (isAdmin(user)) return "admin";
  if (!mrpProfileOK(profFV) || !mrpProfileOK(profFP) || !mrpProfileOK(profPDF)) return "profile";
  if (api.empty()) {
    if (!apiUser.empty() || !apiReads.empty()) return "api";
  } else {
    if (!mrpAPIAddressOK(api) || !mrpUserOK(apiUser) || isAdmin(apiUser)) return "api";
    for (auto& code : apiReads)
      if (!mrpAPIExport(code)) return "api";
  }
  return "";
}

Status MRPConn::check() const {
  // Every name field() can return has a text here, so at() finds each one.
  static const std::map<std::string_view, std::string_view> kTexts = {
      {"server", "the server is its name or address, optionally with the port: localhost/3050"},
      {"database",
       "the database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data"},
      {"firm", "the company number is 1 to 9999"},
      {"user", "not an MRP user name"},
      {"admin", "MRPDBA and SYSDBA are not used by Orvik: the administrator creates a user of its own for it"},
      {"profile", "a profile code has up to 20 letters and digits"},
      {"api",
       "the API is a port on this computer (127.0.0.1:8650) with its MRP user (not MRPDBA or SYSDBA) and the API's "
       "reads"},
  };
  std::string f = field();
  if (f.empty()) return {};
  return fail(std::string(kTexts.at(f)));
}

std::string MRPConn::id() const {
  // Server and database are lower-cased and the user upper-cased, so changing only letter case
  // keeps the id. The NUL separators keep fields from running into each other. Profiles and API
  // settings are left out, so editing them changes rev but not id.
  std::string b = lowerText(server);
  b += '\0';
  b += lowerText(database);
  b += '\0';
  b += std::to_string(firm);
  b += '\0';
  b += upperText(user);
  return hex8(sha256(b));
}

std::string MRPConn::rev() const {
  // Builds on id and adds the profiles, the API address, the upper-cased API user and the API
  // reads. The reads are sorted first, so their order does not change rev.
  std::vector<std::string> reads = apiReads;
  std::sort(reads.begin(), reads.end());
  std::string b = id();
  for (const std::string* s : {&profFV, &profFP, &profPDF, &api}) {
    b += '\0';
    b += *s;
  }
  b += '\0';
  b += upperText(apiUser);
  b += '\0';
  for (size_t i = 0; i < reads.size(); ++i) {
    if (i) b += ',';
    b += reads[i];
  }
  return hex8(sha256(b));
}

std::string MRPConn::profile(std::string_view command) const {
  if (command == "IMPFAKVY1") return profFV;
  if (command == "IMPFAKPR1") return profFP;
  if (command == "EXPFAKVYPDF") return profPDF;
  return "";
}

// When an API address is set, EXPCISRAD0 is allowed even if it is not among apiReads.
bool MRPConn::apiRead(std::string_view command) const {
  if (api.empty()) return false;
  return command == "EXPCISRAD0" || std::find(apiReads.begin(), apiReads.end(), command) != apiReads.end();
}

// --- requests ----------------------------------------------------------------------

Status mrpRequestOK(const MRPRequest& r) {
  // A command-line request carries no requestId or paging. An export takes no data and only its
  // table's filters. The PDF export takes exactly one filter, DocumentNumber or UUID, without ".",
  // "|" or "*". An import takes no filter and its document is checked.
  if (r.api) return mrpAPIRequestOK(r);
  if (!r.requestId.empty() || r.from != 0 || r.to != 0) return fail("the command line takes no requestId or paging");
  if (const MRPExport* e = mrpExport(r.command)) {
    if (!r.data.empty()) return fail("an export takes no data");
    if (auto st = filtersOK(r.command, r, e->filters); !st) return st;
    if (r.command == "EXPFAKVYPDF") {
      if (r.filter.size() != 1 || containsAny(r.filter.begin()->second, kWildcards))
        return fail("a PDF is of one invoice: its DocumentNumber or UUID");
    }
    return {};
  }
  if (mrpImport(r.command)) {
    if (!r.filter.empty()) return fail("an import takes no filter");
    return mrpImportOK(r.command, r.data);
  }
  return fail(fmt("the MRP command %q is not one Orvik runs", r.command));
}

Status mrpAPIRequestOK(const MRPRequest& r) {
  // The name is trimmed and case-folded, so " SQL " is refused too. This check comes before any
  // table lookup.
  for (auto& [name, value] : r.filter)
    if (lowerText(upperText(trimSpace(name))) == "sql") return fail("the sql filter is never sent to MRP-K/S");
  if (const MRPAPIExport* e = mrpAPIExport(r.command)) {
    if (!r.data.empty()) return fail("an export takes no data");
    // Paging is either absent (both 0) or both rows positive, only for paging commands, with from
    // <= to and to - from < kMRPPageRows. For example, from 1 and to kMRPPageRows passes.
    if (r.from < 0 || r.to < 0 || (r.from > 0) != (r.to > 0)) return fail("paging takes both rows (from, to)");
    if (r.from > 0 && (!e->paging || r.to < r.from || r.to - r.from >= kMRPPageRows))
      return fail(fmt("%s pages up to %d records at once only where MRP pages", r.command, kMRPPageRows));
    if (!r.requestId.empty() && !mrpRequestIdOK(r.requestId)) return fail("not a requestId");
    if (auto st = filtersOK(r.command, r, e->filters); !st) return st;
    if (r.command == "EXPFV4") {
      const std::string* number = filterValue(r, "DocumentNumber");
      const std::string* uuid = filterValue(r, "UUID");
      const std::string* file = filterValue(r, "FileName");
      // `one` is read only after the test above it has found exactly one of the two filters, so
      // the && order keeps it from being null when dereferenced.
      const std::string* one = number ? number : uuid;
      bool ok = r.filter.size() == 2 && (number == nullptr) != (uuid == nullptr) && !containsAny(*one, kWildcards) &&
                file && !file->empty() && !containsAny(*file, "|*");
      if (!ok) return fail("an attachment is of one invoice (DocumentNumber or UUID) and one FileName");
    }
    if (r.command == "EXPFVPDF") {
      const std::string* number = filterValue(r, "DocumentNumber");
      if (r.filter.size() != 1 || !number || containsAny(*number, kWildcards))
        return fail("a PDF is of one invoice: its DocumentNumber");
    }
    return {};
  }
  // An API write takes no filter or paging and must carry a valid requestId. Its document is
  // checked against the entry's path that must occur once and its size limit.
  if (const MRPAPIWrite* w = mrpAPIWrite(r.command)) {
    if (!r.filter.empty() || r.from != 0 || r.to != 0) return fail("an import takes no filter");
    if (!mrpRequestIdOK(r.requestId)) return fail("an import through the API carries its requestId");
    return mrpDocOK(r.command, r.data, w->list, w->doc, *w->fields, w->one, w->max);
  }
  return fail(fmt("the MRP API command %q is not one Orvik runs", r.command));
}

Status mrpImportOK(std::string_view command, std::string_view data) {
  const MRPImport* im = mrpImport(command);
  if (!im) return fail(fmt("not an import: %s", command));
  return mrpDocOK(command, data, im->list, im->doc, *im->fields, "", kMRPImportMax);
}

// The data is 1 to `max` bytes, read token by token. Only an XML declaration at the top and no
// directive are allowed. The root must be MRPKSData with attributes on no other element. Depth 2
// may only be `list` and depth 3 only `doc`. Elements from depth 4 are checked by their path from
// below the document, so MRPKSData/IssuedInvoices/Invoice/Items/Item gives "Items/Item".
Status mrpDocOK(std::string_view command, std::string_view data, std::string_view list, std::string_view doc,
                const MRPFieldSet& fields, std::string_view one, std::size_t max) {
  if (data.empty() || data.size() > max)
    return fail(fmt("an import holds one document of at most %d MiB", max / 1048576));
  xml::Options opts;
  opts.charset = mrpCharset;
  xml::Reader rd(data, opts);
  int depth = 0;
  std::vector<std::string> stack;  // names of open elements at depth 4 and deeper
  int lists = 0, docs = 0, ones = 0;
  std::string path;
  for (;;) {
    auto more = rd.next();
    if (!more) return fail(fmt("the document is not XML: %v", more.error()));
    if (!*more) break;
    const xml::Token& t = rd.token();
    switch (t.kind) {
      case xml::Kind::ProcInst:
        if (t.target != "xml" || depth != 0) return fail("processing instructions are not sent");
        break;
      case xml::Kind::Directive:
        return fail("DOCTYPE and entities are not sent");
      case xml::Kind::StartElement: {
        const int e = depth + 1;
        std::string_view local = t.name.local;
        if (e >= 4) stack.emplace_back(local);
        if (e == 1 && local != "MRPKSData") return fail("the document's root is MRPKSData");
        if (e > 1 && !t.attrs.empty()) return fail(fmt("%s: no attributes are sent", local));
        if (e == 2) {
          if (local != list) return fail(fmt("%s takes only %s", command, list));
          ++lists;
        } else if (e == 3) {
          if (local != doc) return fail(fmt("%s holds only %s", list, doc));
          ++docs;
        } else if (e >= 4) {
          path.clear();
          for (size_t i = 0; i < stack.size(); ++i) {
            if (i) path += '/';
            path += stack[i];
          }
          if (fields.find(path) == fields.end()) return fail(fmt("%s is not a field Orvik imports", path));
          if (!one.empty() && path == one) ++ones;
        }
        depth = e;
        break;
      }
      case xml::Kind::EndElement:
        // Pops only at the depths where StartElement pushed, so the stack always matches the open
        // elements from depth 4 down.
        if (depth >= 4) stack.pop_back();
        --depth;
        break;
      default:
        break;
    }
  }
  // Counts are taken over the whole stream, so a second list or document anywhere fails here.
  if (lists != 1 || docs != 1) return fail("an import holds exactly one document");
  if (!one.empty() && ones != 1) return fail(fmt("an import holds exactly one %s", one));
  return {};
}

// Used as the reader's charset function: only the three Windows-1250 names are decoded, and any
// other charset fails.
Result<std::string> mrpCharset(std::string_view charset, std::string_view input) {
  std::string low = lowerText(charset);
  if (low == "cp1250" || low == "windows-1250" || low == "x-cp1250") return cp1250Decode(input);
  return fail(fmt("the charset %q is not one MRP-K/S writes", charset));
}

// --- the result file ----------------------------------------------------------------

Result<MRPResult> parseMRPResult(std::string_view data, std::string_view command,
                                 const std::function<void(const xml::Token&)>& watch, std::string_view* dataView) {
  // `watch` sees every token read, including those before and after the root. When `dataView` is
  // given, the data is not copied and the view points into `data`.
  xml::Options opts;
  opts.charset = mrpCharset;
  // What stands after the root is judged here, with texts of its own.
  opts.singleRoot = false;
  xml::Reader rd(data, opts);
  auto next = [&] {
    auto more = rd.next();
    if (watch && more && *more) watch(rd.token());
    return more;
  };
  // The first element, read as a stream: only the few places the result
  // needs are kept, so a result file of tens of MiB costs one pass. Where an
  // element repeats, the last one counts, as the program's own reader takes
  // it. Outside the root, before it and after it alike, stand only the XML
  // declaration, comments and white space.
  auto outside = [](const xml::Token& t) {
    return t.kind == xml::Kind::Comment || (t.kind == xml::Kind::ProcInst && t.target == "xml") ||
           (t.kind == xml::Kind::CharData && !t.cdata && trimSpace(t.text).empty());
  };
  for (;;) {
    auto more = next();
    if (!more || !*more) return fail("the result file is not readable");
    if (rd.token().kind == xml::Kind::StartElement) break;
    if (!outside(rd.token())) return fail("the result file is not readable");
  }
  const std::string rootName(rd.token().name.local);
  enum Slot { kNone, kCode, kResult, kMessage, kDetail, kCount, kData };
  // Indexed by slot from kNone up to kData exclusive; index 0 (kNone) is never filled.
  std::string texts[kData];
  std::string_view inner;
  bool haveData = false;
  int commands = 0;
  std::vector<std::string> path;  // local names below the root
  std::vector<std::pair<Slot, size_t>> slots;  // per open element: its slot and inner start
  // Paths are relative to the root: CommandList/Command/CommandCode is the code, and
  // CommandList/Command/Results/<name> holds the five other slots.
  auto slotOf = [&]() -> Slot {
    if (path.size() < 3 || path[0] != "CommandList" || path[1] != "Command") return kNone;
    if (path.size() == 3) return path[2] == "CommandCode" ? kCode : kNone;
    if (path.size() != 4 || path[2] != "Results") return kNone;
    const std::string& n = path[3];
    if (n == "Result") return kResult;
    if (n == "Message") return kMessage;
    if (n == "MessageDetail") return kDetail;
    if (n == "Count") return kCount;
    if (n == "Data") return kData;
    return kNone;
  };
  while (rd.depth() > 0) {
    auto more = next();
    if (!more || !*more) return fail("the result file is not readable");
    const xml::Token& t = rd.token();
    if (t.kind == xml::Kind::StartElement) {
      path.emplace_back(t.name.local);
      if (path.size() == 2 && path[0] == "CommandList" && path[1] == "Command") ++commands;
      Slot s = slotOf();
      // A slot's text is cleared each time its element opens, so when it repeats the last one
      // counts. Data is not gathered as text; its source range is kept instead.
      if (s != kNone && s != kData) texts[s].clear();
      // The recorded start is the end of the start tag, so at Data's end `inner` is the raw source
      // between its tags, with markup and references left as they stand.
      slots.emplace_back(s, rd.tokenEnd());
    } else if (t.kind == xml::Kind::EndElement) {
      // An end tag with no open element below the root is the root's own end.
      if (slots.empty()) break;  // the root's own end
      if (slots.back().first == kData) {
        inner = rd.source().substr(slots.back().second, rd.tokenBegin() - slots.back().second);
        haveData = true;
      }
      slots.pop_back();
      path.pop_back();
    } else if (t.kind == xml::Kind::CharData && !slots.empty()) {
      Slot s = slots.back().first;
      // Text in several pieces, such as text beside CDATA, is joined.
      if (s != kNone && s != kData) texts[s] += t.text;
    }
  }
  MRPResult out;
  if (dataView) *dataView = haveData ? trimSpace(inner) : std::string_view();
  else if (haveData) out.data = std::string(trimSpace(inner));
  // After the root only outside tokens may follow, until the stream ends.
  for (;;) {
    auto more = next();
    if (!more) return fail("the result file is not readable");
    if (!*more) break;
    if (!outside(rd.token())) return fail("the result file is not one document");
  }
  // Checked once the whole file is read. The root name must be right and CommandList/Command must
  // occur exactly once. CommandCode, trimmed, must equal the command exactly, and Result must be a
  // code with a text. A missing or unreadable Count gives 0.
  if (rootName != "MRPKSCmdLineData") return fail("the result file's root is not MRPKSCmdLineData");
  if (commands != 1) return fail("the result file does not hold the one command");
  std::string code(trimSpace(texts[kCode]));
  if (code != command) return fail(fmt("the result file is of another command (%q, not %s)", code, command));
  auto result = decimal(trimSpace(texts[kResult]));
  if (!result || mrpResultText(*result).empty()) return fail("the result file has no result MRP documents");
  out.code = *result;
  out.message = std::string(trimSpace(texts[kMessage]));
  out.detail = std::string(trimSpace(texts[kDetail]));
  out.count = decimal(trimSpace(texts[kCount])).value_or(0);
  return out;
}

// --- kept refusals, groups, captions -----------------------------------------------

std::vector<std::string> mrpDenyUpdate(const std::vector<std::string>& list, std::string_view key,
                                       std::int64_t code) {
  // Code 3 adds the key once, and the list keeps only the newest kMRPDeniedMax entries by dropping
  // from the front. Code 0 or 1 removes every copy of the key. Any other code, or a change with no
  // effect, returns the list unchanged, so the caller can compare it to skip saving.
  bool present = std::find(list.begin(), list.end(), key) != list.end();
  if (code == 3 && !present) {
    std::vector<std::string> out = list;
    out.emplace_back(key);
    if (out.size() > static_cast<size_t>(kMRPDeniedMax))
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - kMRPDeniedMax));
    return out;
  }
  if ((code == 0 || code == 1) && present) {
    std::vector<std::string> out;
    for (auto& e : list)
      if (e != key) out.push_back(e);
    return out;
  }
  return list;
}

// Codes whose group is among `groups`, sorted.
std::vector<std::string> mrpAPIGroupOf(const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  for (auto& [code, e] : apiExportTable())
    if (std::find(groups.begin(), groups.end(), e.group) != groups.end()) out.emplace_back(code);
  std::sort(out.begin(), out.end());
  return out;
}

// "&" is dropped and the words are joined with single spaces, so a two-word fragment matches
// across any run of white space. Matching is case-sensitive against these lower-case fragments.
bool mrpRefused(std::string_view text) {
  static constexpr std::string_view kFragments[] = {
      "zmaz", "smaz",  "vymaz", "odstran", "delet", "remov",   "mail",          "odosl",      "odesl",
      "poslat", "posli", "eposta", "send", "stornov", "vyrad", "zrusit doklad", "zrusit fakt"};
  std::string plain;
  for (char c : text)
    if (c != '&') plain += c;
  std::string joined;
  for (auto& w : splitFields(plain)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return std::any_of(std::begin(kFragments), std::end(kFragments),
                     [&](std::string_view f) { return joined.find(f) != std::string::npos; });
}

bool mrpLoginServer(std::string_view caption, std::string_view server) {
  size_t open = caption.find('[');
  size_t close = caption.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  auto norm = [](std::string_view s) {
    std::string t = lowerText(trimSpace(s));
    if (size_t slash = t.rfind('/'); slash != std::string::npos) t.resize(slash);
    if (!t.empty() && t[0] == '[') {
      size_t end = t.find(']');
      t = end == std::string::npos ? std::string() : t.substr(1, end - 1);
    } else if (std::count(t.begin(), t.end(), ':') == 1) {
      t.resize(t.find(':'));
    }
    if (t == "127.0.0.1" || t == "::1") t = "localhost";
    return t;
  };
  std::string fromCaption = norm(caption.substr(open + 1, close - open - 1));
  return !fromCaption.empty() && fromCaption == norm(server);
}

}  // namespace orvik
