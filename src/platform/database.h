// ADO ("ADODB.Connection") through late-bound automation: a connection and
// the recordsets it answers, with each cell as the variant the provider
// gave. Everything runs on the calling thread, which must have COM in a
// single-threaded apartment (the call executor's). Host: no ADO.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// Variant type numbers that the cell texts tell apart.
enum VariantType : std::uint16_t {
  kVtEmpty = 0,
  kVtNull = 1,
  kVtR4 = 4,
  kVtR8 = 5,
  kVtCy = 6,
  kVtDate = 7,
  kVtBstr = 8,
  kVtBool = 11,
  kVtDecimal = 14,
  kVtSafeArray = 27,
  kVtArray = 0x2000,
  kVtBinary = 0x2011,  // VT_ARRAY | VT_UI1
};

// One cell, read out of the provider's VARIANT.
struct Variant {
  std::uint16_t vt = kVtEmpty;
  double real = 0;           // VT_R4, VT_R8, VT_DATE
  std::int64_t integer = 0;  // VT_CY (ten-thousandths); VT_BOOL (0 is false)
  // VT_DECIMAL: (hi * 2^64 + lo) / 10^scale, negative when `negative`.
  std::uint32_t hi = 0;
  std::uint64_t lo = 0;
  int scale = 0;
  bool negative = false;
  std::int64_t length = 0;  // binary: the elements of the first dimension
  // VT_BSTR's text; for any other type the plain text the COM layer gives
  // when `plain` is set (integers of every width in decimal).
  std::string text;
  bool plain = false;
};

// A failed automation call, for the provider's message (`oleMsg`).
struct ComFault {
  bool automation = false;   // an automation error (exception info came back)
  std::string description;   // the exception's description
  std::uint32_t scode = 0;   // the exception's status code
  std::uint32_t code = 0;    // the call's result code
  std::string text;          // the text of an error that is not an automation one
};

// The provider's message: an automation error's trimmed description when it
// has one, a fixed text for DB_E_ERRORSINCOMMAND without one, else the code.
std::string oleMsg(const ComFault& f);
// A provider's description trimmed of white space; nothing when that is
// empty or "<nil>".
std::optional<std::string> providerText(std::string_view description);

struct DbField {
  std::string name;  // "" when the provider gives no text
  std::int64_t type = 0;  // ADO's DataTypeEnum
};

// What GetRows answered.
struct DbRows {
  std::uint16_t vt = kVtEmpty;   // the answer's variant type
  bool array = false;            // a safe array (VT_ARRAY set, or type 27)
  std::int64_t elements = 0;     // the product of the dimension lengths
  std::optional<std::uint32_t> lockFailed;  // SafeArrayAccessData's code when it failed
  std::vector<Variant> cells;    // field l of row j at j * fields + l
};

// A recordset; closed and released by its owner (`close` then the
// destructor).
class DbRecordset {
 public:
  virtual ~DbRecordset() = default;
  // Fields, Count, Item(i), Name and Type. A failure reads
  // "ADO <property>: <provider's message>".
  virtual Result<std::vector<DbField>> fields() = 0;
  // EOF; a failure reads as above.
  virtual Result<bool> eof() = 0;
  // GetRows(rows), rows -1 for all remaining; moves past the rows read. A
  // failed call gives the provider's message.
  virtual Result<DbRows> getRows(std::int32_t rows) = 0;
  virtual void close() = 0;
};

class DbConnection {
 public:
  virtual ~DbConnection() = default;
  // Errors give the provider's message unless said otherwise.
  virtual Status open(const std::string& conn) = 0;
  virtual Status setCommandTimeout(std::int32_t seconds) = 0;
  virtual Status beginTrans() = 0;
  virtual Status rollbackTrans() = 0;
  virtual Status close() = 0;
  // Execute(sql): a recordset when the answer is an automation object, else
  // null. A failure's message is the connection's first error description
  // (`connMsg`), else the provider's message.
  virtual Result<std::unique_ptr<DbRecordset>> execute(const std::string& sql) = 0;
  // OpenSchema(schema): the schema rowset.
  virtual Result<std::unique_ptr<DbRecordset>> openSchema(std::int32_t schema) = 0;
};

// A new "ADODB.Connection": the error reads "ADO is not available: ..." when
// the object cannot be created, "ADO: ..." when it has no IDispatch.
Result<std::unique_ptr<DbConnection>> newDbConnection();

}  // namespace orvik::platform
