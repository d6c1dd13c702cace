// Read-only walks over the radix tree: mapping in key order, mapping over a
// prefix, and the debugging print.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <ext_messages.h>

#include "art_internal.h"

namespace art {
namespace {

// Recurses through forEachChild, which stops at the first non-zero result, so a visitor's non-zero
// return ends the whole walk and comes back unchanged. A null reference counts as an empty
// subtree.
int visitAll(ext_art_ref ref, ext_art_visitor visitor, void* data) {
  if (ref == nullptr) return 0;
  if (isEntry(ref)) {
    ext_art_entry* entry = asEntry(ref);
    return visitor(data, entry->key, entry->keyLength, entry->value);
  }
  const ext_art_branch* node = asBranch(ref);
  // The children of an unknown kind cannot be located, so the walk ends with EINVAL; entries
  // visited before this node stay visited.
  if (!isKnownKind(node)) return EINVAL;
  return forEachChild(
      node, [&](unsigned char, ext_art_ref child) { return visitAll(child, visitor, data); });
}

// The length test comes first because it keeps memcmp inside the entry's key.
bool beginsWith(const ext_art_entry* entry, const unsigned char* prefix, uint32_t prefixLength) {
  return entry->keyLength >= prefixLength &&
         (prefixLength == 0 || std::memcmp(entry->key, prefix, prefixLength) == 0);
}

// A damaged branch is reported through errno, while the 0 returned is the same as for a finished
// walk or no match.
int missingLeftmostEntry() {
  errno = EINVAL;
  return 0;
}

// Walks down the prefix; every byte before depth is known to agree with it.
int visitPrefix(ext_art_ref ref, const unsigned char* prefix, uint32_t prefixLength,
                ext_art_visitor visitor, void* data) {
  uint32_t depth = 0;
  while (ref != nullptr) {
    if (isEntry(ref)) {
      ext_art_entry* entry = asEntry(ref);
      // Only the bytes before depth have been compared so far, so the entry is checked against the
      // whole prefix.
      return beginsWith(entry, prefix, prefixLength)
                 ? visitor(data, entry->key, entry->keyLength, entry->value)
                 : 0;
    }
    const ext_art_branch* node = asBranch(ref);
    // The prefix is used up, so all entries below share it and the leftmost can answer for them.
    // An empty prefix gets here at the root.
    if (depth == prefixLength) {
      const ext_art_entry* leftmost = leftmostEntry(ref);
      if (leftmost == nullptr) return missingLeftmostEntry();
      return beginsWith(leftmost, prefix, prefixLength) ? visitAll(ref, visitor, data) : 0;
    }
    if (node->prefixLength > 0) {
      // With 5 prefix bytes left and a path of 3, 3 bytes are compared and the walk goes on; with
      // 2 left, 2 are compared and the whole subtree is visited.
      uint32_t comparable = minimum(node->prefixLength, prefixLength - depth);
      const ext_art_entry* leftmost = nullptr;
      if (comparable > EXT_ART_MAX_STORED_PREFIX) {
        // The node stores only the start of a long path. The later bytes are taken from an entry
        // below, since all entries there share the path.
        leftmost = leftmostEntry(ref);
        if (leftmost == nullptr) return missingLeftmostEntry();
      }
      for (uint32_t j = 0; j < comparable; ++j) {
        unsigned char pathByte;
        if (j < EXT_ART_MAX_STORED_PREFIX) {
          pathByte = node->storedPrefix[j];
        } else if (depth + j < leftmost->keyLength) {
          pathByte = leftmost->key[depth + j];
        } else {
          return 0;
        }
        if (pathByte != prefix[depth + j]) return 0;
      }
      // The prefix ends inside or at the end of the path: all below matches.
      if (depth + comparable == prefixLength) return visitAll(ref, visitor, data);
      // The whole path was compared and prefix bytes remain, so prefix[depth] below is in range.
      depth += node->prefixLength;
    }
    if (!isKnownKind(node)) {
      errno = EINVAL;
      return 0;
    }
    ref = childFor(node, prefix[depth]);
    // Counts the byte that selected the child, which is not part of the child's own path.
    ++depth;
  }
  return 0;
}

// The kind serves as an index, so the node must have passed isKnownKind first.
const char* kindName(const ext_art_branch* node) {
  static const char* const names[] = {"4", "16", "48", "256"};
  return names[node->kind];
}

// Every piece of the print is short: a word, a kind name or one character.
__attribute__((format(printf, 1, 2))) void print(const char* format, ...) {
  char text[64];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  ext_printText(text);
}

void printReference(ext_art_ref ref, unsigned depth) {
  if (ref == nullptr) {
    print("NULL\n");
    return;
  }
  if (isEntry(ref)) {
    const ext_art_entry* entry = asEntry(ref);
    print("leaf: ");
    for (uint32_t i = 0; i < entry->keyLength; ++i) print("%c", entry->key[i]);
    print("\n");
    return;
  }
  const ext_art_branch* node = asBranch(ref);
  if (!isKnownKind(node)) {
    print("node ?\n");
    return;
  }
  print("node %s", kindName(node));
  if (node->prefixLength > 0) {
    print(", partial: '");
    for (uint32_t i = 0, n = storedPrefixLength(node); i < n; ++i) {
      print("%c", node->storedPrefix[i]);
    }
    print("'");
  }
  print(", keys: '");
  forEachChild(node, [](unsigned char c, ext_art_ref) {
    print("%c", c);
    return 0;
  });
  print("'\n");
  forEachChild(node, [depth](unsigned char c, ext_art_ref child) {
    // Children of the root are printed with depth 0 and indented by two spaces; each further level
    // adds two more.
    for (unsigned level = 0; level <= depth; ++level) print("  ");
    print("%c: ", c);
    printReference(child, depth + 1);
    return 0;
  });
}

}  // namespace
}  // namespace art

extern "C" {

int ext_art_map(const ext_art_t* tree, ext_art_visitor visitor, void* data) {
  if (tree == nullptr || visitor == nullptr) return EFAULT;
  return art::visitAll(tree->root, visitor, data);
}

int ext_art_mapOverPrefix(const ext_art_t* tree, const unsigned char* prefix, uint32_t prefixLength,
                          ext_art_visitor visitor, void* data) {
  if (tree == nullptr || visitor == nullptr || (prefix == nullptr && prefixLength > 0))
    return EFAULT;
  return art::visitPrefix(tree->root, prefix, prefixLength, visitor, data);
}

void ext_art_print(const ext_art_t* tree) {
  if (tree != nullptr) art::printReference(tree->root, 0);
}

}  // extern "C"
