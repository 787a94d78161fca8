#include "platform/accessibility.h"

namespace orvik::platform {

AccRef accessibleRoot(Word, std::uint32_t& code) {
  code = 0x80004001;  // E_NOTIMPL: no accessibility on this system
  return {};
}

void askWholeTree(Word) {}
void showWithoutActivating(Word) {}

}  // namespace orvik::platform
