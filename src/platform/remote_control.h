// A scratch block inside another process, for the control messages whose
// parameters point at a buffer the control's own process writes through
// (status bars, tree views). The rules of the reads live in
// desktop/status_tree_calls.h; this is the one-call-each layer under them.
// On the host no process can be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/values.h"

namespace orvik::platform {

// A block committed in the process of a window: released and the process
// handle closed when its owner goes, on every way out.
class RemoteBlock {
 public:
  virtual ~RemoteBlock() = default;
  // The block's address in the other process.
  virtual Word address() const = 0;
  // ReadProcessMemory of n bytes at address + offset: as many as were read.
  virtual std::string read(size_t offset, size_t n) = 0;
  // WriteProcessMemory at address + offset; false unless all was written.
  virtual bool write(size_t offset, std::string_view bytes) = 0;
};

// Where the fields of a tree-view item record (TVITEMA) lie in the agent's
// own build: the control reads the record with the layout of its process's
// bitness, which openRemote makes sure is the agent's.
struct TreeItemLayout {
  size_t size = 0;         // sizeof(TVITEMA)
  size_t imageOffset = 0;  // offsetof(TVITEMA, iImage)
};

class RemoteControls {
 public:
  virtual ~RemoteControls() = default;
  // Opens the process of window h (PROCESS_VM_OPERATION | PROCESS_VM_READ |
  // PROCESS_VM_WRITE, not inheritable) and commits `size` bytes in it. A
  // process of another bitness than the agent's is refused: its controls
  // would read the records with another layout.
  virtual Result<std::unique_ptr<RemoteBlock>> openRemote(Win h, size_t size) = 0;
  virtual TreeItemLayout treeItemLayout() const = 0;
  // A TVITEMA record with mask TVIF_TEXT | TVIF_IMAGE, the item, the text
  // buffer and its size, the rest zero; treeItemLayout().size bytes.
  virtual std::string treeItemRecord(Word item, Word text, std::int32_t textMax) const = 0;
};

// The platform's remote controls, made once.
RemoteControls& remoteControls();

}  // namespace orvik::platform
