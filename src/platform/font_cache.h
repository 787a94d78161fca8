// A bounded cache, least recently used out. The fonts of the text output
// live in one: a server naming new fonts in a loop would otherwise hold a
// GDI object per name until the process runs out of them (10 000), after
// which no capture or drawing of the agent works. Values that must outlive
// their eviction while in use (a font still selected into a device context)
// are shared owners: the cache lets go of its share, the user of the other.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <map>
#include <utility>

namespace orvik::platform {

template <class Key, class Value>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // The value kept for `key`, else make(key) kept in its place, the least
  // recently used value going first when the cache is full.
  template <class Make>
  Value& get(const Key& key, Make&& make) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    if (order_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, make(key));
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Order = std::list<std::pair<Key, Value>>;
  std::size_t capacity_;
  Order order_;  // most recently used first
  std::map<Key, typename Order::iterator> index_;
};

}  // namespace orvik::platform
