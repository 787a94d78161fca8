// COM automation by late binding (IDispatch), for the few automation objects
// the agent drives by name, such as "ADODB.Connection". The calls run on the
// calling thread, which must have COM initialised. Host: nothing can be
// created; tests give fake objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

class AutoObject;
using AutoRef = std::shared_ptr<AutoObject>;  // the last owner releases the object

// A value as an automation call gives it.
struct AutoValue {
  enum class Kind { null, text, integer, boolean, object, other };
  Kind kind = Kind::null;
  std::string text;  // the plain text of every value but objects; "" for null
  std::int64_t integer = 0;
  bool boolean = false;
  AutoRef object;
};

using AutoArg = std::variant<std::string, std::int64_t>;

class AutoObject {
 public:
  virtual ~AutoObject() = default;
  virtual Result<AutoValue> call(const std::string& method, const std::vector<AutoArg>& args = {}) = 0;
  virtual Result<AutoValue> get(const std::string& property, const std::vector<AutoArg>& args = {}) = 0;
};

Result<AutoRef> createAutoObject(const std::string& progId);

}  // namespace orvik::platform
