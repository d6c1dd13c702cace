#ifndef PELORIN_SUPPORT_CONTAINERS_ART_INTERNAL_H
#define PELORIN_SUPPORT_CONTAINERS_ART_INTERNAL_H

// What the radix tree's operations share: references, child lookup in the four
// node kinds, the leftmost entry, and the allocator the changing operations
// take.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <ext_art.h>

namespace art {

// Where nodes and entries come from. allocate returns zero-filled memory or
// null. The exported functions use the C allocator; tests pass one that fails
// on demand, which is how the all-or-nothing promise of insertion is checked.
struct Allocator {
  void* (*allocate)(void* state, std::size_t size);
  void (*release)(void* state, void* block);
  void* state;
};

const Allocator& systemAllocator();

void* insert(ext_art_t* tree, const unsigned char* key, uint32_t keyLength, void* value,
             const Allocator& allocator);
void* remove(ext_art_t* tree, const unsigned char* key, uint32_t keyLength,
             const Allocator& allocator);
int invalidate(ext_art_t* tree, const Allocator& allocator);

inline bool isEntry(ext_art_ref ref) {
  return (reinterpret_cast<uintptr_t>(ref) & 1u) != 0;
}

inline ext_art_entry* asEntry(ext_art_ref ref) {
  return reinterpret_cast<ext_art_entry*>(reinterpret_cast<uintptr_t>(ref) & ~uintptr_t{1});
}

inline ext_art_ref referenceTo(ext_art_entry* entry) {
  return reinterpret_cast<ext_art_ref>(reinterpret_cast<uintptr_t>(entry) | 1u);
}

inline ext_art_branch* asBranch(ext_art_ref ref) {
  return static_cast<ext_art_branch*>(ref);
}

inline bool isKnownKind(const ext_art_branch* node) {
  return node->kind <= EXT_ART_BRANCH256;
}

inline bool entryHoldsKey(const ext_art_entry* entry, const unsigned char* key,
                          uint32_t keyLength) {
  return entry->keyLength == keyLength &&
         (keyLength == 0 || std::memcmp(entry->key, key, keyLength) == 0);
}

inline uint32_t minimum(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

inline uint32_t storedPrefixLength(const ext_art_branch* node) {
  return minimum(node->prefixLength, EXT_ART_MAX_STORED_PREFIX);
}

// The counts of the small kinds, clamped so that a damaged count never leads
// outside the node.
inline unsigned slotsInUse(const ext_art_branch* node, unsigned capacity) {
  return node->numChildren < capacity ? node->numChildren : capacity;
}

// Bit j set when keyBytes[j] equals c, for the slots in use.
inline unsigned slotsEqualTo(const ext_art_branch16* node, unsigned char c) {
  unsigned mask = 0;
#if defined(__SSE2__)
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(node->keyBytes));
  mask = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)))));
#else
  for (unsigned j = 0; j < 16; ++j) mask |= static_cast<unsigned>(node->keyBytes[j] == c) << j;
#endif
  return mask & ((1u << slotsInUse(&node->header, 16)) - 1u);
}

// Bit j set when c sorts before keyBytes[j], for the slots in use.
inline unsigned slotsAbove(const ext_art_branch16* node, unsigned char c) {
  unsigned mask = 0;
#if defined(__SSE2__)
  // SSE2 compares signed bytes; flipping the top bit of both sides makes the
  // signed order the unsigned one.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i bytes =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(node->keyBytes)), flip);
  __m128i probe = _mm_xor_si128(_mm_set1_epi8(static_cast<char>(c)), flip);
  mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(probe, bytes)));
#else
  for (unsigned j = 0; j < 16; ++j) mask |= static_cast<unsigned>(c < node->keyBytes[j]) << j;
#endif
  return mask & ((1u << slotsInUse(&node->header, 16)) - 1u);
}

// The slot that holds the child for byte c, or null when there is none. The
// node's kind must be known.
inline ext_art_ref* childSlotFor(ext_art_branch* node, unsigned char c) {
  switch (node->kind) {
    case EXT_ART_BRANCH4: {
      auto* small = reinterpret_cast<ext_art_branch4*>(node);
      for (unsigned i = 0, n = slotsInUse(node, 4); i < n; ++i) {
        if (small->keyBytes[i] == c) return &small->children[i];
      }
      return nullptr;
    }
    case EXT_ART_BRANCH16: {
      auto* medium = reinterpret_cast<ext_art_branch16*>(node);
      unsigned mask = slotsEqualTo(medium, c);
      return mask != 0 ? &medium->children[__builtin_ctz(mask)] : nullptr;
    }
    case EXT_ART_BRANCH48: {
      auto* large = reinterpret_cast<ext_art_branch48*>(node);
      unsigned slot = large->childSlot[c];
      return slot != 0 && slot <= 48 ? &large->children[slot - 1] : nullptr;
    }
    default: {
      auto* full = reinterpret_cast<ext_art_branch256*>(node);
      return full->children[c] != nullptr ? &full->children[c] : nullptr;
    }
  }
}

inline ext_art_ref childFor(const ext_art_branch* node, unsigned char c) {
  ext_art_ref* slot = childSlotFor(const_cast<ext_art_branch*>(node), c);
  return slot != nullptr ? *slot : nullptr;
}

// Calls visit(byte, child) for every child in ascending byte order until a
// call returns non-zero; returns that result or 0. The kind must be known.
template <typename Visit>
int forEachChild(const ext_art_branch* node, Visit&& visit) {
  switch (node->kind) {
    case EXT_ART_BRANCH4: {
      auto* small = reinterpret_cast<const ext_art_branch4*>(node);
      for (unsigned i = 0, n = slotsInUse(node, 4); i < n; ++i) {
        if (int result = visit(small->keyBytes[i], small->children[i])) return result;
      }
      return 0;
    }
    case EXT_ART_BRANCH16: {
      auto* medium = reinterpret_cast<const ext_art_branch16*>(node);
      for (unsigned i = 0, n = slotsInUse(node, 16); i < n; ++i) {
        if (int result = visit(medium->keyBytes[i], medium->children[i])) return result;
      }
      return 0;
    }
    case EXT_ART_BRANCH48: {
      auto* large = reinterpret_cast<const ext_art_branch48*>(node);
      for (unsigned c = 0; c < 256; ++c) {
        unsigned slot = large->childSlot[c];
        if (slot == 0 || slot > 48) continue;
        if (int result = visit(static_cast<unsigned char>(c), large->children[slot - 1])) {
          return result;
        }
      }
      return 0;
    }
    default: {
      auto* full = reinterpret_cast<const ext_art_branch256*>(node);
      for (unsigned c = 0; c < 256; ++c) {
        if (full->children[c] == nullptr) continue;
        if (int result = visit(static_cast<unsigned char>(c), full->children[c])) return result;
      }
      return 0;
    }
  }
}

// The entry reached by always following the smallest child; null when a node
// on the way has no child or is of unknown kind.
inline const ext_art_entry* leftmostEntry(ext_art_ref ref) {
  while (ref != nullptr && !isEntry(ref)) {
    const ext_art_branch* node = asBranch(ref);
    if (!isKnownKind(node)) return nullptr;
    ext_art_ref first = nullptr;
    forEachChild(node, [&](unsigned char, ext_art_ref child) {
      first = child;
      return 1;
    });
    ref = first;
  }
  return ref != nullptr ? asEntry(ref) : nullptr;
}

}  // namespace art

#endif
