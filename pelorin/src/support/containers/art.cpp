// The adaptive radix tree: set-up, release, insertion, removal and lookup.
//
// Insertion allocates everything it needs before it changes a node, so that a
// failed allocation leaves the tree exactly as it was. Removal never fails for
// want of memory: when the smaller node it would shrink to cannot be
// allocated, the node keeps its kind and shrinking is tried again at the next
// removal from it.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "art_internal.h"

namespace art {
namespace {

void* allocateZeroed(void*, std::size_t size) {
  return std::calloc(1, size);
}
void releaseBlock(void*, void* block) {
  std::free(block);
}

constexpr Allocator kSystemAllocator = {allocateZeroed, releaseBlock, nullptr};

// A node shrinks when removal leaves it with this many children or fewer; it
// grows when it is full. The gap keeps a count that wavers at a boundary from
// reallocating on every call.
constexpr unsigned kShrinkTo4At = 3;
constexpr unsigned kShrinkTo16At = 12;
constexpr unsigned kShrinkTo48At = 37;

template <typename Node>
Node* newBranch(const Allocator& allocator, uint8_t kind) {
  auto* node = static_cast<Node*>(allocator.allocate(allocator.state, sizeof(Node)));
  if (node != nullptr) node->header.kind = kind;
  return node;
}

ext_art_entry* newEntry(const Allocator& allocator, const unsigned char* key, uint32_t keyLength,
                        void* value) {
  auto* entry = static_cast<ext_art_entry*>(
      allocator.allocate(allocator.state, sizeof(ext_art_entry) + keyLength));
  if (entry == nullptr) return nullptr;
  entry->value = value;
  entry->keyLength = keyLength;
  if (keyLength > 0) std::memcpy(entry->key, key, keyLength);
  return entry;
}

void release(const Allocator& allocator, void* block) {
  allocator.release(allocator.state, block);
}

// Gives the new node the old one's count and compressed path.
void copyHeader(ext_art_branch* to, const ext_art_branch* from) {
  to->numChildren = from->numChildren;
  to->prefixLength = from->prefixLength;
  std::memcpy(to->storedPrefix, from->storedPrefix, storedPrefixLength(from));
}

int releaseReference(ext_art_ref ref, const Allocator& allocator) {
  if (ref == nullptr) return 0;
  if (isEntry(ref)) {
    release(allocator, asEntry(ref));
    return 0;
  }
  ext_art_branch* node = asBranch(ref);
  if (!isKnownKind(node)) return EINVAL;
  if (node->kind == EXT_ART_BRANCH48) {
    // The slots themselves, not the byte map: each child is released once
    // even if two bytes were to name the same slot.
    for (ext_art_ref child : reinterpret_cast<ext_art_branch48*>(node)->children) {
      releaseReference(child, allocator);
    }
  } else {
    forEachChild(node, [&](unsigned char, ext_art_ref child) {
      releaseReference(child, allocator);
      return 0;
    });
  }
  release(allocator, node);
  return 0;
}

// ---- lookup ------------------------------------------------------------------

// The optimistic path check of lookup and removal: only the stored bytes are
// compared, the entry settles the rest. On a pass depth moves past the path.
bool passesPath(const ext_art_branch* node, uint32_t& depth, const unsigned char* key,
                uint32_t keyLength) {
  if (node->prefixLength == 0) return true;
  if (depth >= keyLength) return false;
  uint32_t stored = storedPrefixLength(node);
  uint32_t comparable = minimum(stored, keyLength - depth);
  uint32_t matched = 0;
  while (matched < comparable && node->storedPrefix[matched] == key[depth + matched]) ++matched;
  if (matched != stored) return false;
  depth += node->prefixLength;
  return true;
}

// ---- insertion ---------------------------------------------------------------

// How many leading bytes of the node's path the key shares, counting the bytes
// beyond the stored ones from the leftmost entry. False when that entry is
// needed and missing.
bool pathMatchLength(const ext_art_branch* node, uint32_t depth, const unsigned char* key,
                     uint32_t keyLength, uint32_t& matched) {
  uint32_t comparable = minimum(storedPrefixLength(node), keyLength - depth);
  matched = 0;
  while (matched < comparable && node->storedPrefix[matched] == key[depth + matched]) ++matched;
  if (matched < comparable || node->prefixLength <= EXT_ART_MAX_STORED_PREFIX) return true;
  const ext_art_entry* leftmost = leftmostEntry(const_cast<ext_art_branch*>(node));
  if (leftmost == nullptr) return false;
  uint32_t end = minimum(minimum(leftmost->keyLength, keyLength), depth + node->prefixLength);
  while (depth + matched < end && leftmost->key[depth + matched] == key[depth + matched]) {
    ++matched;
  }
  return true;
}

void putInSortedSlots(unsigned char* keyBytes, ext_art_ref* children, unsigned count,
                      unsigned position, unsigned char c, ext_art_ref child) {
  std::memmove(keyBytes + position + 1, keyBytes + position, count - position);
  std::memmove(children + position + 1, children + position,
               (count - position) * sizeof(ext_art_ref));
  keyBytes[position] = c;
  children[position] = child;
}

void addTo256(ext_art_branch256* node, unsigned char c, ext_art_ref child) {
  node->children[c] = child;
  ++node->header.numChildren;  // wraps to 0 at 256 children
}

bool addTo48(ext_art_ref* slot, ext_art_branch48* node, unsigned char c, ext_art_ref child,
             const Allocator& allocator) {
  if (node->header.numChildren < 48) {
    unsigned free = 0;
    while (node->children[free] != nullptr) ++free;
    node->children[free] = child;
    node->childSlot[c] = static_cast<unsigned char>(free + 1);
    ++node->header.numChildren;
    return true;
  }
  auto* grown = newBranch<ext_art_branch256>(allocator, EXT_ART_BRANCH256);
  if (grown == nullptr) return false;
  copyHeader(&grown->header, &node->header);
  for (unsigned v = 0; v < 256; ++v) {
    if (node->childSlot[v] != 0) grown->children[v] = node->children[node->childSlot[v] - 1];
  }
  *slot = grown;
  release(allocator, node);
  addTo256(grown, c, child);
  return true;
}

bool addTo16(ext_art_ref* slot, ext_art_branch16* node, unsigned char c, ext_art_ref child,
             const Allocator& allocator) {
  unsigned count = node->header.numChildren;
  if (count < 16) {
    unsigned above = slotsAbove(node, c);
    unsigned position = above != 0 ? static_cast<unsigned>(__builtin_ctz(above)) : count;
    putInSortedSlots(node->keyBytes, node->children, count, position, c, child);
    ++node->header.numChildren;
    return true;
  }
  auto* grown = newBranch<ext_art_branch48>(allocator, EXT_ART_BRANCH48);
  if (grown == nullptr) return false;
  copyHeader(&grown->header, &node->header);
  for (unsigned j = 0; j < 16; ++j) {
    grown->childSlot[node->keyBytes[j]] = static_cast<unsigned char>(j + 1);
    grown->children[j] = node->children[j];
  }
  *slot = grown;
  release(allocator, node);
  return addTo48(slot, grown, c, child, allocator);
}

bool addTo4(ext_art_ref* slot, ext_art_branch4* node, unsigned char c, ext_art_ref child,
            const Allocator& allocator) {
  unsigned count = node->header.numChildren;
  if (count < 4) {
    unsigned position = 0;
    while (position < count && node->keyBytes[position] < c) ++position;
    putInSortedSlots(node->keyBytes, node->children, count, position, c, child);
    ++node->header.numChildren;
    return true;
  }
  auto* grown = newBranch<ext_art_branch16>(allocator, EXT_ART_BRANCH16);
  if (grown == nullptr) return false;
  copyHeader(&grown->header, &node->header);
  std::memcpy(grown->keyBytes, node->keyBytes, 4);
  std::memcpy(grown->children, node->children, 4 * sizeof(ext_art_ref));
  *slot = grown;
  release(allocator, node);
  return addTo16(slot, grown, c, child, allocator);
}

// Adds child under byte c to the node held in slot, replacing the node by a
// larger one when it is full. False, with nothing changed, when the larger
// node cannot be allocated.
bool addChild(ext_art_ref* slot, ext_art_branch* node, unsigned char c, ext_art_ref child,
              const Allocator& allocator) {
  switch (node->kind) {
    case EXT_ART_BRANCH4:
      return addTo4(slot, reinterpret_cast<ext_art_branch4*>(node), c, child, allocator);
    case EXT_ART_BRANCH16:
      return addTo16(slot, reinterpret_cast<ext_art_branch16*>(node), c, child, allocator);
    case EXT_ART_BRANCH48:
      return addTo48(slot, reinterpret_cast<ext_art_branch48*>(node), c, child, allocator);
    default:
      addTo256(reinterpret_cast<ext_art_branch256*>(node), c, child);
      return true;
  }
}

// A 4-child node with the two children a (under byte ca) and b (under cb).
void setTwoChildren(ext_art_branch4* node, unsigned char ca, ext_art_ref a, unsigned char cb,
                    ext_art_ref b) {
  bool aFirst = ca < cb;
  node->keyBytes[0] = aFirst ? ca : cb;
  node->children[0] = aFirst ? a : b;
  node->keyBytes[1] = aFirst ? cb : ca;
  node->children[1] = aFirst ? b : a;
  node->header.numChildren = 2;
}

void* failWith(int code) {
  errno = code;
  return nullptr;
}

// The key meets the entry held in slot at depth; the bytes before depth are
// known to agree.
void* insertAtEntry(ext_art_t* tree, ext_art_ref* slot, uint32_t depth, const unsigned char* key,
                    uint32_t keyLength, void* value, const Allocator& allocator) {
  ext_art_entry* existing = asEntry(*slot);
  if (entryHoldsKey(existing, key, keyLength)) {
    void* previous = existing->value;
    existing->value = value;
    return previous;
  }
  uint32_t end = minimum(existing->keyLength, keyLength);
  uint32_t common = 0;
  while (depth + common < end && existing->key[depth + common] == key[depth + common]) ++common;
  // One key runs out inside the other: storing it would make one a prefix of
  // the other, and there is no byte to branch on.
  if (depth + common >= end) return failWith(EINVAL);

  ext_art_entry* entry = newEntry(allocator, key, keyLength, value);
  if (entry == nullptr) return failWith(ENOMEM);
  auto* node = newBranch<ext_art_branch4>(allocator, EXT_ART_BRANCH4);
  if (node == nullptr) {
    release(allocator, entry);
    return failWith(ENOMEM);
  }
  node->header.prefixLength = common;
  std::memcpy(node->header.storedPrefix, key + depth, minimum(common, EXT_ART_MAX_STORED_PREFIX));
  setTwoChildren(node, existing->key[depth + common], *slot, key[depth + common],
                 referenceTo(entry));
  *slot = node;
  ++tree->numKeys;
  return nullptr;
}

// The key leaves the path of the node held in slot after `matched` bytes: a
// new 4-child node takes the shared part, with the old node and the new entry
// below it.
void* splitPath(ext_art_t* tree, ext_art_ref* slot, uint32_t depth, uint32_t matched,
                const unsigned char* key, uint32_t keyLength, void* value,
                const Allocator& allocator) {
  ext_art_branch* node = asBranch(*slot);
  const ext_art_entry* leftmost = nullptr;
  if (node->prefixLength > EXT_ART_MAX_STORED_PREFIX) {
    leftmost = leftmostEntry(node);
    if (leftmost == nullptr) return failWith(EINVAL);
  }
  ext_art_entry* entry = newEntry(allocator, key, keyLength, value);
  if (entry == nullptr) return failWith(ENOMEM);
  auto* parent = newBranch<ext_art_branch4>(allocator, EXT_ART_BRANCH4);
  if (parent == nullptr) {
    release(allocator, entry);
    return failWith(ENOMEM);
  }
  parent->header.prefixLength = matched;
  std::memcpy(parent->header.storedPrefix, node->storedPrefix,
              minimum(matched, EXT_ART_MAX_STORED_PREFIX));

  unsigned char nodeByte;
  node->prefixLength -= matched + 1;
  uint32_t keep = storedPrefixLength(node);
  if (leftmost == nullptr) {
    nodeByte = node->storedPrefix[matched];
    std::memmove(node->storedPrefix, node->storedPrefix + matched + 1, keep);
  } else {
    nodeByte = leftmost->key[depth + matched];
    std::memcpy(node->storedPrefix, leftmost->key + depth + matched + 1, keep);
  }
  setTwoChildren(parent, nodeByte, node, key[depth + matched], referenceTo(entry));
  *slot = parent;
  ++tree->numKeys;
  return nullptr;
}

// ---- removal -----------------------------------------------------------------

unsigned childCount(const ext_art_branch* node) {
  if (node->kind == EXT_ART_BRANCH256 && node->numChildren == 0) return 256;
  return node->numChildren;
}

// Replaces the node held in slot, which has one child left, by that child; an
// inner child takes over the node's path and the byte it was held under.
void collapse(ext_art_ref* slot, ext_art_branch* node, const Allocator& allocator) {
  unsigned char onlyByte = 0;
  ext_art_ref only = nullptr;
  forEachChild(node, [&](unsigned char c, ext_art_ref child) {
    onlyByte = c;
    only = child;
    return 1;
  });
  if (only != nullptr && !isEntry(only)) {
    ext_art_branch* child = asBranch(only);
    unsigned char path[EXT_ART_MAX_STORED_PREFIX];
    uint32_t known = storedPrefixLength(node);
    std::memcpy(path, node->storedPrefix, known);
    if (known < EXT_ART_MAX_STORED_PREFIX) path[known++] = onlyByte;
    uint32_t fromChild = minimum(storedPrefixLength(child), EXT_ART_MAX_STORED_PREFIX - known);
    std::memcpy(path + known, child->storedPrefix, fromChild);
    known += fromChild;
    std::memcpy(child->storedPrefix, path, known);
    child->prefixLength += node->prefixLength + 1;
  }
  *slot = only;
  release(allocator, node);
}

// The smaller kinds, filled from a larger node in ascending byte order.
void shrinkTo48(ext_art_ref* slot, ext_art_branch256* node, const Allocator& allocator) {
  auto* smaller = newBranch<ext_art_branch48>(allocator, EXT_ART_BRANCH48);
  if (smaller == nullptr) return;
  copyHeader(&smaller->header, &node->header);
  unsigned next = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (node->children[c] == nullptr) continue;
    smaller->children[next] = node->children[c];
    smaller->childSlot[c] = static_cast<unsigned char>(++next);
  }
  *slot = smaller;
  release(allocator, node);
}

void shrinkTo16(ext_art_ref* slot, ext_art_branch48* node, const Allocator& allocator) {
  auto* smaller = newBranch<ext_art_branch16>(allocator, EXT_ART_BRANCH16);
  if (smaller == nullptr) return;
  copyHeader(&smaller->header, &node->header);
  unsigned next = 0;
  forEachChild(&node->header, [&](unsigned char c, ext_art_ref child) {
    smaller->keyBytes[next] = c;
    smaller->children[next++] = child;
    return 0;
  });
  *slot = smaller;
  release(allocator, node);
}

void shrinkTo4(ext_art_ref* slot, ext_art_branch16* node, const Allocator& allocator) {
  auto* smaller = newBranch<ext_art_branch4>(allocator, EXT_ART_BRANCH4);
  if (smaller == nullptr) return;
  copyHeader(&smaller->header, &node->header);
  unsigned count = node->header.numChildren;
  std::memcpy(smaller->keyBytes, node->keyBytes, count);
  std::memcpy(smaller->children, node->children, count * sizeof(ext_art_ref));
  *slot = smaller;
  release(allocator, node);
}

void closeGap(unsigned char* keyBytes, ext_art_ref* children, unsigned count, unsigned position) {
  std::memmove(keyBytes + position, keyBytes + position + 1, count - position - 1);
  std::memmove(children + position, children + position + 1,
               (count - position - 1) * sizeof(ext_art_ref));
}

// Takes the child in childSlot (under byte c) out of the node held in slot,
// then collapses or shrinks the node as its new count asks. A shrink that
// cannot allocate leaves the node as it is, still sound, and errno as it was.
void removeChild(ext_art_ref* slot, ext_art_branch* node, unsigned char c, ext_art_ref* childSlot,
                 const Allocator& allocator) {
  unsigned count = childCount(node);
  switch (node->kind) {
    case EXT_ART_BRANCH4: {
      auto* small = reinterpret_cast<ext_art_branch4*>(node);
      closeGap(small->keyBytes, small->children, count,
               static_cast<unsigned>(childSlot - small->children));
      break;
    }
    case EXT_ART_BRANCH16: {
      auto* medium = reinterpret_cast<ext_art_branch16*>(node);
      closeGap(medium->keyBytes, medium->children, count,
               static_cast<unsigned>(childSlot - medium->children));
      break;
    }
    case EXT_ART_BRANCH48:
      reinterpret_cast<ext_art_branch48*>(node)->childSlot[c] = 0;
      *childSlot = nullptr;
      break;
    default:
      *childSlot = nullptr;
      break;
  }
  node->numChildren = static_cast<uint8_t>(--count);

  if (count == 1) {
    collapse(slot, node, allocator);
    return;
  }
  int savedErrno = errno;
  if (node->kind == EXT_ART_BRANCH16 && count <= kShrinkTo4At) {
    shrinkTo4(slot, reinterpret_cast<ext_art_branch16*>(node), allocator);
  } else if (node->kind == EXT_ART_BRANCH48 && count <= kShrinkTo16At) {
    shrinkTo16(slot, reinterpret_cast<ext_art_branch48*>(node), allocator);
  } else if (node->kind == EXT_ART_BRANCH256 && count <= kShrinkTo48At) {
    shrinkTo48(slot, reinterpret_cast<ext_art_branch256*>(node), allocator);
  }
  errno = savedErrno;
}

}  // namespace

const Allocator& systemAllocator() {
  return kSystemAllocator;
}

void* insert(ext_art_t* tree, const unsigned char* key, uint32_t keyLength, void* value,
             const Allocator& allocator) {
  if (tree == nullptr) return failWith(EFAULT);
  ext_art_ref* slot = &tree->root;
  uint32_t depth = 0;
  for (;;) {
    if (*slot == nullptr) {
      ext_art_entry* entry = newEntry(allocator, key, keyLength, value);
      if (entry == nullptr) return failWith(ENOMEM);
      *slot = referenceTo(entry);
      ++tree->numKeys;
      return nullptr;
    }
    if (isEntry(*slot)) return insertAtEntry(tree, slot, depth, key, keyLength, value, allocator);

    ext_art_branch* node = asBranch(*slot);
    if (!isKnownKind(node)) return failWith(EINVAL);
    if (node->prefixLength > 0) {
      uint32_t matched;
      if (!pathMatchLength(node, depth, key, keyLength, matched)) return failWith(EINVAL);
      if (matched < node->prefixLength) {
        // Running out of key inside the path makes the key a prefix of every
        // key below the node.
        if (depth + matched >= keyLength) return failWith(EINVAL);
        return splitPath(tree, slot, depth, matched, key, keyLength, value, allocator);
      }
      depth += node->prefixLength;
    }
    errno = 0;
    if (depth >= keyLength) return failWith(EINVAL);

    ext_art_ref* child = childSlotFor(node, key[depth]);
    if (child != nullptr) {
      slot = child;
      ++depth;
      continue;
    }
    ext_art_entry* entry = newEntry(allocator, key, keyLength, value);
    if (entry == nullptr) return failWith(ENOMEM);
    if (!addChild(slot, node, key[depth], referenceTo(entry), allocator)) {
      release(allocator, entry);
      return failWith(ENOMEM);
    }
    ++tree->numKeys;
    return nullptr;
  }
}

void* remove(ext_art_t* tree, const unsigned char* key, uint32_t keyLength,
             const Allocator& allocator) {
  if (tree == nullptr) return failWith(EFAULT);
  ext_art_ref* slot = &tree->root;
  if (*slot == nullptr) return nullptr;
  if (isEntry(*slot)) {
    ext_art_entry* entry = asEntry(*slot);
    if (!entryHoldsKey(entry, key, keyLength)) return nullptr;
    void* value = entry->value;
    *slot = nullptr;
    --tree->numKeys;
    release(allocator, entry);
    return value;
  }
  uint32_t depth = 0;
  for (;;) {
    ext_art_branch* node = asBranch(*slot);
    if (!passesPath(node, depth, key, keyLength) || depth >= keyLength) return nullptr;
    errno = 0;
    if (!isKnownKind(node)) return failWith(EINVAL);
    ext_art_ref* child = childSlotFor(node, key[depth]);
    if (child == nullptr) return nullptr;
    if (isEntry(*child)) {
      ext_art_entry* entry = asEntry(*child);
      if (!entryHoldsKey(entry, key, keyLength)) return nullptr;
      void* value = entry->value;
      removeChild(slot, node, key[depth], child, allocator);
      --tree->numKeys;
      release(allocator, entry);
      return value;
    }
    slot = child;
    ++depth;
  }
}

int invalidate(ext_art_t* tree, const Allocator& allocator) {
  if (tree == nullptr) return 0;
  int result = releaseReference(tree->root, allocator);
  if (result != 0) return result;
  tree->root = nullptr;
  tree->numKeys = 0;
  return 0;
}

}  // namespace art

extern "C" {

ext_art_t* ext_art_initialize(ext_art_t* tree) {
  if (tree == nullptr) return nullptr;
  tree->root = nullptr;
  tree->numKeys = 0;
  return tree;
}

ext_art_t* ext_art_create(void) {
  auto* tree = static_cast<ext_art_t*>(std::malloc(sizeof(ext_art_t)));
  return tree != nullptr ? ext_art_initialize(tree) : nullptr;
}

int ext_art_invalidate(ext_art_t* tree) {
  return art::invalidate(tree, art::systemAllocator());
}

int ext_art_destroy(ext_art_t* tree) {
  int result = art::invalidate(tree, art::systemAllocator());
  std::free(tree);
  return result;
}

void* ext_art_insert(ext_art_t* tree, const unsigned char* key, uint32_t keyLength, void* value) {
  if (key == nullptr && keyLength > 0) return art::failWith(EFAULT);
  return art::insert(tree, key, keyLength, value, art::systemAllocator());
}

void* ext_art_delete(ext_art_t* tree, const unsigned char* key, uint32_t keyLength) {
  if (key == nullptr && keyLength > 0) return art::failWith(EFAULT);
  return art::remove(tree, key, keyLength, art::systemAllocator());
}

void* ext_art_search(const ext_art_t* tree, const unsigned char* key, uint32_t keyLength) {
  if (tree == nullptr || (key == nullptr && keyLength > 0)) return art::failWith(EFAULT);
  ext_art_ref ref = tree->root;
  uint32_t depth = 0;
  while (ref != nullptr) {
    if (art::isEntry(ref)) {
      const ext_art_entry* entry = art::asEntry(ref);
      return art::entryHoldsKey(entry, key, keyLength) ? entry->value : nullptr;
    }
    const ext_art_branch* node = art::asBranch(ref);
    if (!art::passesPath(node, depth, key, keyLength) || depth >= keyLength) return nullptr;
    if (!art::isKnownKind(node)) return art::failWith(EINVAL);
    ref = art::childFor(node, key[depth]);
    ++depth;
  }
  return nullptr;
}

}  // extern "C"
