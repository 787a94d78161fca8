// The call table: each entry binds an operation's name to a C++ function with
// typed parameters and results. Counting, decoding and encoding of the
// arguments and results come from those types (calls/codec.h); no entry
// writes JSON by hand.
//
// Adding an operation (in startup/call_table.cpp, `addOperations`):
//
//   t.add("Info", [&d](Win h) { return d.info(h); });
//   t.add("ReadFile", files::readFile);   // std::tuple<Bytes, ErrorValue>(const std::string&)
//   t.add("FocusChain", focusChain, kChain | kText);
//
// - Parameters may be taken by value or by const reference; every parameter
//   type must be encodable (integers, bool, std::string, Win, Bytes, Image,
//   ErrorValue, Time, lists, std::set, std::map, records of base/values.h).
// - Results: `void` for none, a single value, or a std::tuple of values in
//   order. An operation that can fail reports it in a last result of type
//   ErrorValue; the refusal of such a call comes back in that result.
// - Window handles are parameters of type `Win`: their positions are the
//   ones the guard checks (Action::win); message parameters are `Word`.
// - kChain: the last result is a std::vector<WinInfo> that the dispatcher
//   cuts at the first window the guard refuses; kText with it: the first
//   window's text is read when the guard allows ControlText on it.
// - kList: the last result is a std::vector<WinInfo> from which the
//   dispatcher drops every window the guard refuses (a list, not a chain:
//   the windows after a refused one stay).
// - An operation breaks off by throwing Failure (calls/failure.h).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "calls/codec.h"

namespace orvik {

enum ActionFlags : unsigned {
  kNoFlags = 0,
  kChain = 1,
  kText = 2,
  kList = 4,
};

struct Action {
  using Decoder = Status (*)(JsonRef j, std::any& out);
  using Encoder = Status (*)(std::string& out, const std::any& v);
  using Zero = void (*)(std::string& out);
  using Run = std::function<std::vector<std::any>(std::vector<std::any>& args)>;

  std::string name;
  std::vector<std::string> params;   // type words, in order
  std::vector<std::string> results;  // type words, in order
  std::vector<int> win;              // positions of the window parameters
  bool chain = false;
  bool text = false;
  bool list = false;
  bool errorLast = false;  // the last result is an error

  std::vector<Decoder> decoders;  // one per parameter
  std::vector<Encoder> encoders;  // one per result
  std::vector<Zero> zeros;        // one per result
  Run run;
};

namespace action_detail {

template <class T>
struct IsTuple : std::false_type {};
template <class... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

template <class T>
Status decodeAny(JsonRef j, std::any& out) {
  T v{};
  if (auto st = decodeValue(j, v); !st) return st;
  out = std::move(v);
  return {};
}

template <class T>
Status encodeAny(std::string& out, const std::any& v) {
  const T* p = std::any_cast<T>(&v);
  if (!p) return fail("internal: result of the wrong type");
  return encodeValue(out, *p);
}

template <class T>
void zeroOf(std::string& out) {
  Codec<T>::zero(out);
}

template <class T>
void addResult(Action& a) {
  static_assert(Encodable<T>, "a result type without a JSON form");
  a.results.push_back(typeWord<T>());
  a.encoders.push_back(&encodeAny<T>);
  a.zeros.push_back(&zeroOf<T>);
}

template <class R>
void addResults(Action& a) {
  if constexpr (std::is_void_v<R>) {
  } else if constexpr (IsTuple<R>::value) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      (addResult<std::tuple_element_t<I, R>>(a), ...);
    }(std::make_index_sequence<std::tuple_size_v<R>>{});
  } else {
    addResult<R>(a);
  }
}

template <class R>
constexpr bool lastIsError() {
  if constexpr (std::is_void_v<R>) return false;
  else if constexpr (IsTuple<R>::value) {
    if constexpr (std::tuple_size_v<R> == 0) return false;
    else return std::is_same_v<std::tuple_element_t<std::tuple_size_v<R> - 1, R>, ErrorValue>;
  } else {
    return std::is_same_v<R, ErrorValue>;
  }
}

template <class R>
std::vector<std::any> toAnys(R&& r) {
  std::vector<std::any> out;
  if constexpr (IsTuple<std::decay_t<R>>::value) {
    std::apply([&](auto&&... x) { (out.emplace_back(std::move(x)), ...); }, std::forward<R>(r));
  } else {
    out.emplace_back(std::forward<R>(r));
  }
  return out;
}

template <class R, class... P>
Action bind(std::string name, std::function<R(P...)> fn) {
  Action a;
  a.name = std::move(name);
  int pos = 0;
  auto param = [&]<class T>() {
    static_assert(Encodable<T>, "a parameter type without a JSON form");
    a.params.push_back(typeWord<T>());
    a.decoders.push_back(&decodeAny<T>);
    if (std::is_same_v<T, Win>) a.win.push_back(pos);
    ++pos;
  };
  (param.template operator()<std::decay_t<P>>(), ...);
  (void)param;
  addResults<std::decay_t<R>>(a);
  a.errorLast = lastIsError<std::decay_t<R>>();
  a.run = [fn = std::move(fn)](std::vector<std::any>& args) -> std::vector<std::any> {
    return [&]<size_t... I>(std::index_sequence<I...>) -> std::vector<std::any> {
      if constexpr (std::is_void_v<R>) {
        fn(*std::any_cast<std::decay_t<P>>(&args[I])...);
        return {};
      } else {
        return toAnys(fn(*std::any_cast<std::decay_t<P>>(&args[I])...));
      }
    }(std::index_sequence_for<P...>{});
  };
  return a;
}

}  // namespace action_detail

class CallTable {
 public:
  // Adds (or replaces) the entry `name`. Throws std::invalid_argument when
  // the flags do not fit the operation's results.
  template <class F>
  Action& add(std::string name, F fn, unsigned flags = kNoFlags) {
    Action a = action_detail::bind(name, std::function(std::move(fn)));
    a.chain = (flags & kChain) != 0;
    a.text = (flags & kText) != 0;
    a.list = (flags & kList) != 0;
    if (a.text && !a.chain) throw std::invalid_argument(name + ": Text needs Chain");
    if (a.chain && a.list) throw std::invalid_argument(name + ": Chain or List, not both");
    if ((a.chain || a.list) && (a.results.empty() || a.results.back() != typeWord<std::vector<WinInfo>>()))
      throw std::invalid_argument(name + ": Chain and List need a last result of list of WinInfo");
    auto& slot = entries_[name];
    slot = std::move(a);
    return slot;
  }

  const Action* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& [n, a] : entries_) out.push_back(n);
    return out;
  }
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Action, std::less<>> entries_;
};

}  // namespace orvik
