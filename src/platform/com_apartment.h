// COM for the life of a thread, in a single-threaded apartment: the thread
// that creates the object owns the apartment until the object goes.
#pragma once

namespace orvik::platform {

class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // Whether COM was initialised (always true on the host, which has none).
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace orvik::platform
