// One HTTP request as a stand-in server received it. Free of Boost, so the
// stand-ins' own headers (which the tests include) can name it.
#pragma once

#include <map>
#include <string>

namespace standinhttp {

struct Request {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

}  // namespace standinhttp
