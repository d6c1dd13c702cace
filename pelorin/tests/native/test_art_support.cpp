/*
 * Walks a tree recursively in two ways, once to verify its structure and once to render it as
 * text. The checker carries down the bytes that lead to a node, rebuilds each compressed path from
 * the leftmost key below it and keeps the first violation, after which further checks return at
 * once. checkTree then compares the entries counted with numKeys, while snapshot writes out fields
 * and addresses so that two texts reveal a change.
 */
#include "test_art_support.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace arttest {
namespace {

using art::asBranch;
using art::asEntry;
using art::isEntry;

struct KindRange {
  unsigned capacity;
  // The fewest children a node keeps when its removals could shrink it. This is one above the
  // shrink count, as with 38 against 37; a 4-child node needs two, since with one it collapses.
  unsigned leastAtRest;
};
// Indexed by the node's kind, so the order must follow the kind numbers.
constexpr KindRange kKinds[4] = {{4, 2}, {16, 4}, {48, 13}, {256, 38}};

class Checker {
 public:
  Checker(bool strictKinds, unsigned* kindsSeen) : strict_(strictKinds), kindsSeen_(kindsSeen) {}

  // known holds the bytes that every key below ref must begin with.
  void check(ext_art_ref ref, const std::string& known) {
    if (!error_.empty()) return;
    if (ref == nullptr) return fail(known, "null child");
    if (isEntry(ref)) {
      const ext_art_entry* entry = asEntry(ref);
      std::string key(reinterpret_cast<const char*>(entry->key), entry->keyLength);
      if (key.compare(0, known.size(), known) != 0 || key.size() < known.size()) {
        fail(known, "entry " + key + " does not lie on its path");
      }
      ++entries_;
      return;
    }
    const ext_art_branch* node = asBranch(ref);
    // Must come before kind is used as an index into kindsSeen_ and kKinds.
    if (!art::isKnownKind(node)) return fail(known, "unknown kind");
    ++kindsSeen_[node->kind];
    const ext_art_entry* leftmost = art::leftmostEntry(ref);
    if (leftmost == nullptr) return fail(known, "no leftmost entry");
    std::size_t depth = known.size();
    // The + 1 is the branch byte after the path: at depth 0 with a 12-byte path, the key needs at
    // least 13 bytes.
    if (leftmost->keyLength < depth + node->prefixLength + 1) {
      return fail(known, "leftmost entry shorter than the path");
    }
    std::string path(reinterpret_cast<const char*>(leftmost->key) + depth, node->prefixLength);
    // Only the stored bytes can be compared here. The rest of a long path comes from the leftmost
    // key and is tested against the other entries as part of known.
    if (path.substr(0, art::storedPrefixLength(node)) != storedPrefixOf(node)) {
      return fail(known, "stored path bytes differ from the keys");
    }
    checkSlots(node, known);
    std::string below = known + path;
    art::forEachChild(node, [&](unsigned char c, ext_art_ref child) {
      check(child, below + static_cast<char>(c));
      return 0;
    });
  }

  const std::string& error() const { return error_; }
  uint32_t entries() const { return entries_; }

 private:
  void fail(const std::string& where, const std::string& what) {
    if (!error_.empty()) return;
    std::ostringstream text;
    text << what << " at depth " << where.size() << " below '";
    for (unsigned char c : where)
      text << (c >= 32 && c < 127 ? std::string(1, c) : "\\" + std::to_string(c));
    text << "'";
    error_ = text.str();
  }

  void checkSlots(const ext_art_branch* node, const std::string& known) {
    unsigned count = 0;
    // Starting at -1 lets byte 0 pass as the first child.
    int previous = -1;
    bool ascending = true;
    art::forEachChild(node, [&](unsigned char c, ext_art_ref) {
      ascending = ascending && static_cast<int>(c) > previous;
      previous = c;
      ++count;
      return 0;
    });
    if (!ascending) return fail(known, "child bytes not ascending");
    // The count is cut to 8 bits as in the node, so 256 children match a stored 0.
    if (static_cast<uint8_t>(count) != node->numChildren) return fail(known, "wrong numChildren");
    const KindRange& range = kKinds[node->kind];
    unsigned least = strict_ ? range.leastAtRest : 2;
    if (count < least || count > range.capacity) {
      return fail(known, "kind " + std::to_string(range.capacity) + " holds " +
                             std::to_string(count) + " children");
    }
    if (node->kind == EXT_ART_BRANCH48) {
      auto* large = reinterpret_cast<const ext_art_branch48*>(node);
      std::set<unsigned> used;
      for (unsigned c = 0; c < 256; ++c) {
        // childSlot holds the slot number plus one, and 0 means no child.
        if (large->childSlot[c] != 0) used.insert(large->childSlot[c] - 1u);
      }
      for (unsigned s = 0; s < 48; ++s) {
        // A slot must be filled exactly when some byte refers to it.
        if ((large->children[s] != nullptr) != (used.count(s) == 1)) {
          return fail(known, "48-child slots out of step with childSlot");
        }
      }
      // Two bytes with the same slot add one element to the set but two to count.
      if (used.size() != count) return fail(known, "two bytes share a 48-child slot");
    }
  }

  bool strict_;
  unsigned* kindsSeen_;
  std::string error_;
  uint32_t entries_ = 0;
};

void describe(std::ostringstream& out, ext_art_ref ref, int indent) {
  out << std::string(2 * indent, ' ');
  if (ref == nullptr) {
    out << "null\n";
    return;
  }
  if (isEntry(ref)) {
    const ext_art_entry* entry = asEntry(ref);
    out << "entry " << static_cast<const void*>(entry) << " value " << entry->value << " key ";
    for (uint32_t i = 0; i < entry->keyLength; ++i) out << int{entry->key[i]} << ',';
    out << '\n';
    return;
  }
  const ext_art_branch* node = asBranch(ref);
  out << "node " << static_cast<const void*>(node) << " kind " << int{node->kind} << " count "
      << int{node->numChildren} << " path " << node->prefixLength << " stored ";
  for (uint32_t i = 0; i < art::storedPrefixLength(node); ++i) {
    out << int{node->storedPrefix[i]} << ',';
  }
  out << '\n';
  // The children of an unknown kind cannot be walked, so only its header fields are written.
  if (!art::isKnownKind(node)) return;
  art::forEachChild(node, [&](unsigned char c, ext_art_ref child) {
    out << std::string(2 * indent + 2, ' ') << "under " << int{c} << ":\n";
    describe(out, child, indent + 2);
    return 0;
  });
  // The raw table shows a child that moved to another slot even when the child order stayed the
  // same.
  if (node->kind == EXT_ART_BRANCH48) {
    auto* large = reinterpret_cast<const ext_art_branch48*>(node);
    out << std::string(2 * indent + 2, ' ') << "slots";
    for (unsigned c = 0; c < 256; ++c) out << ' ' << int{large->childSlot[c]};
    out << '\n';
  }
}

}  // namespace

std::string keyBytesOf(const ext_art_branch* node) {
  std::string bytes;
  art::forEachChild(node, [&](unsigned char c, ext_art_ref) {
    bytes += static_cast<char>(c);
    return 0;
  });
  return bytes;
}

std::string checkTree(const ext_art_t& tree, bool strictKinds, unsigned kindsSeen[4]) {
  Checker checker(strictKinds, kindsSeen);
  // An empty tree skips the walk, since check reports a null reference as an error; numKeys must
  // then be 0.
  if (tree.root != nullptr) checker.check(tree.root, "");
  if (!checker.error().empty()) return checker.error();
  if (checker.entries() != tree.numKeys) {
    return "numKeys " + std::to_string(tree.numKeys) + " but " + std::to_string(checker.entries()) +
           " entries";
  }
  return "";
}

std::string snapshot(const ext_art_t& tree) {
  std::ostringstream out;
  out << "numKeys " << tree.numKeys << '\n';
  describe(out, tree.root, 0);
  return out.str();
}

}  // namespace arttest
