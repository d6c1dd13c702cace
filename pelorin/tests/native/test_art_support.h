#ifndef PELORIN_NATIVE_TEST_ART_SUPPORT_H
#define PELORIN_NATIVE_TEST_ART_SUPPORT_H

// Helpers for the radix tree tests: exactly sized keys, a structure checker,
// a snapshot of the whole tree, and an allocator that fails on demand.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <ext_art.h>

#include "support/containers/art_internal.h"

namespace arttest {

// A key in a heap block of exactly its length, so that AddressSanitizer
// reports any read past its end.
class ExactKey {
 public:
  explicit ExactKey(const std::string& bytes)
      : length_(static_cast<uint32_t>(bytes.size())), bytes_(new unsigned char[bytes.size()]) {
    bytes.copy(reinterpret_cast<char*>(bytes_.get()), bytes.size());
  }
  const unsigned char* data() const { return bytes_.get(); }
  uint32_t length() const { return length_; }

 private:
  uint32_t length_;
  std::unique_ptr<unsigned char[]> bytes_;
};

inline void* toValue(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}
inline uintptr_t fromValue(void* v) {
  return reinterpret_cast<uintptr_t>(v);
}

inline void* insert(ext_art_t* tree, const std::string& key, uintptr_t value) {
  ExactKey exact(key);
  return ext_art_insert(tree, exact.data(), exact.length(), toValue(value));
}

inline void* remove(ext_art_t* tree, const std::string& key) {
  ExactKey exact(key);
  return ext_art_delete(tree, exact.data(), exact.length());
}

inline void* search(const ext_art_t* tree, const std::string& key) {
  ExactKey exact(key);
  return ext_art_search(tree, exact.data(), exact.length());
}

inline const ext_art_branch* rootBranch(const ext_art_t& tree) {
  return tree.root != nullptr && !art::isEntry(tree.root) ? art::asBranch(tree.root) : nullptr;
}

inline std::string storedPrefixOf(const ext_art_branch* node) {
  return std::string(reinterpret_cast<const char*>(node->storedPrefix),
                     art::storedPrefixLength(node));
}

// Every byte under which the node holds a child, in the tree's child order.
std::string keyBytesOf(const ext_art_branch* node);

// Checks every invariant of the tree: node kinds and counts, slot bookkeeping,
// compressed paths against the keys below them, and numKeys. With strictKinds
// the counts must also lie in the range each kind keeps at rest (which a
// removal that could not shrink a node may leave). Returns the first violation,
// or "" for a sound tree; kindsSeen counts the nodes of every kind met.
std::string checkTree(const ext_art_t& tree, bool strictKinds, unsigned kindsSeen[4]);

// Every field of every node and entry, addresses included: equal snapshots
// mean nothing was changed, moved or reallocated.
std::string snapshot(const ext_art_t& tree);

// Counts live blocks and fails the failAt-th allocation (never when 0).
struct CountingAllocator {
  int failAt = 0;
  int calls = 0;
  int live = 0;
  art::Allocator seam() {
    return {[](void* state, std::size_t size) -> void* {
              auto* self = static_cast<CountingAllocator*>(state);
              if (++self->calls == self->failAt) return nullptr;
              ++self->live;
              return std::calloc(1, size);
            },
            [](void* state, void* block) {
              --static_cast<CountingAllocator*>(state)->live;
              std::free(block);
            },
            this};
  }
};

}  // namespace arttest

#endif
