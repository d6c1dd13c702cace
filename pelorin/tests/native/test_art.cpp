/*
 * Exercises the ext_art radix tree through its public calls and through the art functions and node
 * fields behind them. One test runs random operations on a tree and a std::map side by side and
 * compares them after each step; the others fix single rules, such as the counts at which nodes
 * change kind, how paths split and merge, which keys are refused and what a failed allocation
 * leaves behind. Values are small integers carried in the pointer, starting at 1 because 0 reads
 * as a null result. Errors arrive through errno, so it is cleared before the calls whose errno is
 * checked.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ext_art.h>

#include "harness.h"
#include "test_art_support.h"

namespace {

using arttest::ExactKey;
using arttest::fromValue;
using arttest::toValue;

using Model = std::map<std::string, uintptr_t>;
using Visits = std::vector<std::pair<std::string, uintptr_t>>;

int recordVisit(void* data, const unsigned char* key, uint32_t keyLength, void* value) {
  // The key is copied by length, so zero bytes inside it survive. Returning 0 lets the traversal
  // go on; any other value would end it.
  static_cast<Visits*>(data)->emplace_back(
      std::string(reinterpret_cast<const char*>(key), keyLength), fromValue(value));
  return 0;
}

Visits mapAll(const ext_art_t& tree) {
  Visits visits;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failure
  // the visits gathered so far are still returned.
  EXPECT_EQ(ext_art_map(&tree, recordVisit, &visits), 0);
  return visits;
}

Visits mapPrefix(const ext_art_t& tree, const std::string& prefix) {
  Visits visits;
  ExactKey exact(prefix);
  EXPECT_EQ(ext_art_mapOverPrefix(&tree, exact.data(), exact.length(), recordVisit, &visits), 0);
  return visits;
}

// The keys that begin with prefix lie next to one another in the map, starting at lower_bound.
// std::string compares its bytes as unsigned, so the map has the order expected of the tree, with
// 255 after 1. An empty prefix selects the whole model.
Visits modelRange(const Model& model, const std::string& prefix) {
  Visits visits;
  for (auto it = model.lower_bound(prefix);
       it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    visits.emplace_back(*it);
  }
  return visits;
}

// True when storing key would make one stored key a proper prefix of another.
bool breaksPrefixRule(const Model& model, const std::string& key) {
  // Looks up the proper prefixes of key, from the empty one at n = 0 to all but its last byte. The
  // key itself is left out, since storing it again is a replacement.
  for (std::size_t n = 0; n < key.size(); ++n) {
    if (model.count(key.substr(0, n)) != 0) return true;
  }
  // Extensions of key sort directly after it, so the first larger key settles the question. With
  // "abc" and "b" stored, "ab" finds "abc" and breaks the rule.
  auto above = model.lower_bound(key);
  if (above != model.end() && above->first == key) ++above;
  return above != model.end() && above->first.compare(0, key.size(), key) == 0;
}

// Builds keys from numbers so that they can hold zero bytes, which would end a string literal
// passed as a C string; 255 becomes the single byte 0xff.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// Keys that drive the tree through every node kind and both kinds of path:
// 256 keys that branch on every byte value after a 12-byte shared run, keys
// that leave that run inside and beyond its 10 stored bytes, a group whose
// node fills to a 48-child node, a deep group with a 30-byte run below the
// root, and short keys over the bytes 0, 1, 254 and 255 that are often
// prefixes of one another.
std::vector<std::string> keyPool(std::mt19937& random) {
  std::vector<std::string> pool;
  const std::string run = "shared-run12";
  // The byte b makes the 256-way branch, and the byte after it belongs to the entry below. These
  // keys are 14 bytes long, so none is a prefix of another.
  for (int b = 0; b < 256; ++b) pool.push_back(run + bytes({b, b ^ 0x5a}));
  // Positions 3 and 9 lie within the 10 stored bytes of the path, 10 and 11 beyond them. The two
  // endings "x" and "yz" give each altered run a small node of its own.
  for (int j : {3, 9, 10, 11}) {
    std::string other = run;
    other[j] = static_cast<char>(other[j] ^ 0x20);
    pool.push_back(other + "x");
    pool.push_back(other + "yz");
  }
  // Gives the node below "m" up to 41 children, which is between 17 and 48, and each of those up
  // to three entries.
  for (int b = 0; b <= 40; ++b) {
    for (int c : {0, 7, 255}) pool.push_back("m" + bytes({b, c}));
  }
  const std::string deep = "deep" + std::string(30, 'q');
  for (int b : {0, int{'a'}, int{'b'}, 255}) pool.push_back(deep + bytes({b}));
  // The run is 34 bytes long, so these positions change its first q, two in the middle and its
  // last byte, and split the long path in different places.
  for (int j : {4, 15, 25, 33}) {
    std::string other = deep;
    other[j] = 'r';
    pool.push_back(other + "s");
  }
  const int alphabet[] = {0, 1, 254, 255};
  for (int i = 0; i < 150; ++i) {
    // The first byte alternates between 0 and 255, and up to five more follow, giving keys of one
    // to six bytes. Repeats in the pool only make a key more likely to be drawn.
    std::string key = bytes({i % 2 == 0 ? 0 : 255});
    for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
      key += static_cast<char>(alphabet[random() % 4]);
    }
    pool.push_back(key);
  }
  return pool;
}

// A prefix drawn from a pool key: cut anywhere, sometimes with its last byte
// changed or with a byte appended.
std::string randomPrefix(const std::vector<std::string>& pool, std::mt19937& random) {
  const std::string& key = pool[random() % pool.size()];
  // The + 1 lets the cut fall after the last byte too, so both the empty prefix and the whole key
  // can come out.
  std::string prefix = key.substr(0, random() % (key.size() + 1));
  switch (random() % 5) {
    case 0:
      if (!prefix.empty()) prefix.back() = static_cast<char>(random() % 256);
      break;
    case 1:
      prefix += static_cast<char>(random() % 256);
      break;
    default:
      break;
  }
  return prefix;
}

// A key that the model holds, or a pool key, or a stored key cut short or
// lengthened (which breaks the prefix rule whenever that key is stored).
std::string pickKey(const Model& model, const std::vector<std::string>& pool,
                    std::mt19937& random) {
  // With keys stored, 0 shortens one, 1 lengthens one and 2 to 4 return one unchanged; 5 to 9 draw
  // from the pool. A one-byte key is not shortened, so the empty key does not occur in the random
  // sequence.
  unsigned choice = random() % 10;
  if (!model.empty() && choice < 5) {
    auto it = model.begin();
    std::advance(it, random() % model.size());
    if (choice == 0 && it->first.size() > 1) return it->first.substr(0, it->first.size() - 1);
    if (choice == 1) return it->first + bytes({static_cast<int>(random() % 256)});
    return it->first;
  }
  return pool[random() % pool.size()];
}

TEST(ArtModel, AgreesWithStdMapOverARandomSequence) {
  // The fixed seed makes a run repeatable with the same standard library. Another library may draw
  // differently, because the result of uniform_int_distribution is not fixed by the standard.
  std::mt19937 random(20240611);
  std::vector<std::string> pool = keyPool(random);
  ext_art_t tree;
  ext_art_initialize(&tree);
  Model model;
  unsigned kindsSeen[4] = {0, 0, 0, 0};
  uintptr_t nextValue = 1;

  // Phases that mostly insert alternate with phases that mostly remove, so
  // that nodes pass every growth and shrink boundary in both directions.
  const int kPhases = 6, kStepsPerPhase = 2500;
  for (int step = 0; step < kPhases * kStepsPerPhase; ++step) {
    // Steps 0 to 2499 fill the tree, 2500 to 4999 drain it, and so on through 15000 steps.
    bool filling = (step / kStepsPerPhase) % 2 == 0;
    unsigned roll = random() % 100;
    std::string key = pickKey(model, pool, random);
    SCOPED_TRACE("step " + std::to_string(step));

    // Out of 100 rolls, a filling phase inserts on 70 and removes on 15; a draining phase inserts
    // on 15 and removes on 70. The last 15 search in both.
    if (roll < (filling ? 70u : 15u)) {
      uintptr_t value = nextValue++;
      // The expected outcome must be worked out before the model changes. A refused key is never
      // stored itself, since the model already keeps the prefix rule, so previous is 0 and agrees
      // with the null result.
      bool rejected = breaksPrefixRule(model, key);
      auto found = model.find(key);
      uintptr_t previous = found != model.end() ? found->second : 0;
      errno = 0;
      void* result = arttest::insert(&tree, key, value);
      EXPECT_EQ(errno, rejected ? EINVAL : 0);
      EXPECT_EQ(fromValue(result), previous);
      if (!rejected) model[key] = value;
    } else if (roll < 85) {
      auto found = model.find(key);
      errno = 0;
      void* result = arttest::remove(&tree, key);
      // Removing an absent key is not an error: the result is null and errno stays 0.
      EXPECT_EQ(errno, 0);
      EXPECT_EQ(fromValue(result), found != model.end() ? found->second : 0);
      if (found != model.end()) model.erase(found);
    } else {
      auto found = model.find(key);
      errno = 0;
      EXPECT_EQ(fromValue(arttest::search(&tree, key)), found != model.end() ? found->second : 0);
      EXPECT_EQ(errno, 0);
    }

    // The whole state is compared after each step and the test ends at the first difference, so
    // the step named in the trace is the one that caused it.
    ASSERT_EQ(tree.numKeys, model.size());
    ASSERT_EQ(mapAll(tree), Visits(model.begin(), model.end()));
    std::string prefix = randomPrefix(pool, random);
    ASSERT_EQ(mapPrefix(tree, prefix), modelRange(model, prefix));
    ASSERT_EQ(arttest::checkTree(tree, true, kindsSeen), "");
  }
  // The counters add up over the whole run. A zero here would mean that the sequence never built
  // that kind and so tested nothing about it.
  for (int kind = 0; kind < 4; ++kind) EXPECT_GT(kindsSeen[kind], 0u) << "kind " << kind;
  EXPECT_EQ(ext_art_invalidate(&tree), 0);
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.numKeys, 0u);
}

// ---- node kinds ------------------------------------------------------------------

int kindOfRoot(const ext_art_t& tree) {
  // An empty tree and a tree whose root is a lone entry both give -1, because rootBranch returns
  // null for either.
  const ext_art_branch* root = arttest::rootBranch(tree);
  return root != nullptr ? root->kind : -1;
}

// The keys share the byte 'k' as their path, so from two keys on the root has as many children as
// there are keys, and one key more or less moves its count by one.
TEST(ArtNodes, GrowAtCapacityAndShrinkLowerDown) {
  // Two-byte keys that differ only in their last byte, added in a shuffled
  // order and removed in another, so that the 48-child node gets holes.
  std::mt19937 random(7);
  std::vector<int> order(256);
  for (int b = 0; b < 256; ++b) order[b] = b;
  std::shuffle(order.begin(), order.end(), random);
  ext_art_t tree;
  ext_art_initialize(&tree);
  unsigned kindsSeen[4] = {0, 0, 0, 0};

  // A node grows when a child no longer fits: the 5th, 17th and 49th key each bring the next kind.
  // A single key is stored as an entry, without a node.
  auto kindWhileGrowing = [](unsigned count) {
    return count == 1 ? -1 : count <= 4 ? 0 : count <= 16 ? 1 : count <= 48 ? 2 : 3;
  };
  for (unsigned i = 0; i < 256; ++i) {
    ASSERT_EQ(arttest::insert(&tree, bytes({'k', order[i]}), order[i] + 1), nullptr);
    ASSERT_EQ(kindOfRoot(tree), kindWhileGrowing(i + 1)) << (i + 1) << " keys";
  }
  EXPECT_EQ(arttest::rootBranch(tree)->numChildren, 0) << "256 children wrap the count to 0";
  ASSERT_EQ(arttest::checkTree(tree, true, kindsSeen), "");

  // The shrink counts lie below the growth counts. The 49th key makes a 256-child node, but going
  // back to 48 keeps it, and only 37 children bring the 48-child kind back. Keys that come and go
  // around a boundary therefore do not rebuild the node each time.
  auto kindWhileShrinking = [](unsigned count) {
    return count == 1 ? -1 : count <= 3 ? 0 : count <= 12 ? 1 : count <= 37 ? 2 : 3;
  };
  std::shuffle(order.begin(), order.end(), random);
  // Stops one short of 256, so that the key made from order[255] is the only one left.
  for (unsigned i = 0; i < 255; ++i) {
    ASSERT_EQ(fromValue(arttest::remove(&tree, bytes({'k', order[i]}))), order[i] + 1u);
    unsigned left = 255 - i;
    ASSERT_EQ(kindOfRoot(tree), kindWhileShrinking(left)) << left << " keys left";
    ASSERT_EQ(arttest::checkTree(tree, false, kindsSeen), "") << left << " keys left";
    ASSERT_EQ(mapAll(tree).size(), left);
  }
  // With a single child left the node is dropped and its entry becomes the root.
  ASSERT_TRUE(tree.root != nullptr && art::isEntry(tree.root));
  EXPECT_EQ(fromValue(arttest::search(&tree, bytes({'k', order[255]}))), order[255] + 1u);
  ext_art_invalidate(&tree);
}

// ---- the worked examples ---------------------------------------------------------

struct PrintCase {
  const char* name;
  // The keys are inserted in this order, then those in removed are deleted, and only then is the
  // tree printed.
  std::vector<std::string> inserted;
  std::vector<std::string> removed;
  std::string printed;
};

TEST(ArtPrint, ShowsTheStructureOfSmallTrees) {
  // Each level is indented by two spaces, and a node without a shared path prints no partial part.
  // In the ten-byte case the path "0123456789abcd" has 14 bytes, of which the node shows 10, while
  // the leaf lines show whole keys.
  const std::vector<PrintCase> cases = {
      {"empty", {}, {}, "NULL\n"},
      {"one key", {"key"}, {}, "leaf: key\n"},
      {"abc and abd",
       {"abc", "abd"},
       {},
       "node 4, partial: 'ab', keys: 'cd'\n  c: leaf: abc\n  d: leaf: abd\n"},
      {"no shared path", {"x1", "y1"}, {}, "node 4, keys: 'xy'\n  x: leaf: x1\n  y: leaf: y1\n"},
      {"nested",
       {"aXc1", "aXc2", "aY"},
       {},
       "node 4, partial: 'a', keys: 'XY'\n"
       "  X: node 4, partial: 'c', keys: '12'\n"
       "    1: leaf: aXc1\n"
       "    2: leaf: aXc2\n"
       "  Y: leaf: aY\n"},
      {"collapse merges the paths",
       {"aXc1", "aXc2", "aY"},
       {"aY"},
       "node 4, partial: 'aXc', keys: '12'\n  1: leaf: aXc1\n  2: leaf: aXc2\n"},
      {"only ten path bytes are shown",
       {"0123456789abcdX", "0123456789abcdY"},
       {},
       "node 4, partial: '0123456789', keys: 'XY'\n  X: leaf: 0123456789abcdX\n"
       "  Y: leaf: 0123456789abcdY\n"},
      {"last key removed", {"a"}, {"a"}, "NULL\n"},
  };
  for (const PrintCase& c : cases) {
    ext_art_t tree;
    ext_art_initialize(&tree);
    for (const std::string& key : c.inserted) arttest::insert(&tree, key, 1);
    for (const std::string& key : c.removed) arttest::remove(&tree, key);
    EXPECT_EQ(harness::consoleOutputOf([&] { ext_art_print(&tree); }), c.printed) << c.name;
    ext_art_invalidate(&tree);
  }
}

TEST(ArtStructure, PathsAreSplitAndMergedAsKeysComeAndGo) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  // Strings with their terminating NUL: abc and abd share the path "ab".
  arttest::insert(&tree, std::string("abc", 4), 1);
  arttest::insert(&tree, std::string("abd", 4), 2);
  const ext_art_branch* root = arttest::rootBranch(tree);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, EXT_ART_BRANCH4);
  EXPECT_EQ(root->prefixLength, 2u);
  EXPECT_EQ(arttest::storedPrefixOf(root), "ab");
  EXPECT_EQ(arttest::keyBytesOf(root), "cd");
  ext_art_invalidate(&tree);

  // aXc1, aXc2 and aY: removing aY hands the root's path and the byte X to
  // the inner node below it.
  for (const char* key : {"aXc1", "aXc2", "aY"}) arttest::insert(&tree, std::string(key) + '\0', 1);
  // The tree was emptied and refilled, so the earlier root pointer is stale and has to be fetched
  // again.
  root = arttest::rootBranch(tree);
  EXPECT_EQ(root->prefixLength, 1u);
  EXPECT_EQ(arttest::storedPrefixOf(root), "a");
  EXPECT_EQ(arttest::keyBytesOf(root), "XY");
  const ext_art_branch* inner = art::asBranch(art::childFor(root, 'X'));
  EXPECT_EQ(inner->prefixLength, 1u);
  EXPECT_EQ(arttest::storedPrefixOf(inner), "c");
  // The length 3 takes in the terminating NUL, with which the key was inserted. Without it the key
  // would be a different one and nothing would be removed.
  arttest::remove(&tree, std::string("aY", 3));
  root = arttest::rootBranch(tree);
  // The inner node itself moves up, not a copy of it. Its path becomes "a" from the old root, the
  // branch byte X and its own "c", three bytes in all.
  EXPECT_EQ(root, inner);
  EXPECT_EQ(root->prefixLength, 3u);
  EXPECT_EQ(arttest::storedPrefixOf(root), "aXc");
  ext_art_invalidate(&tree);
}

TEST(ArtStructure, PathsLongerThanTheStoredBytes) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  const std::string run = "abcdefghijkl";  // 12 shared bytes
  arttest::insert(&tree, run + "1", 1);
  arttest::insert(&tree, run + "2", 2);
  const ext_art_branch* root = arttest::rootBranch(tree);
  // prefixLength counts the full path even though the node holds only its first 10 bytes. The
  // other two can be read only from a key below the node.
  EXPECT_EQ(root->prefixLength, 12u);
  EXPECT_EQ(arttest::storedPrefixOf(root), "abcdefghij");

  // Equal in the stored bytes, different at position 11: absent.
  std::string offPath = run + "1";
  offPath[11] = 'X';
  errno = 0;
  EXPECT_EQ(arttest::search(&tree, offPath), nullptr);
  EXPECT_EQ(arttest::remove(&tree, offPath), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(tree.numKeys, 2u);

  // Inserting it splits the path at position 11, reading the bytes beyond the
  // stored ones from the leftmost entry.
  EXPECT_EQ(arttest::insert(&tree, offPath, 3), nullptr);
  root = arttest::rootBranch(tree);
  // The bytes "abcdefghijk" stay shared and position 11 becomes the branch byte, where 'X' sorts
  // before 'l'.
  EXPECT_EQ(root->prefixLength, 11u);
  EXPECT_EQ(arttest::storedPrefixOf(root), "abcdefghij");
  EXPECT_EQ(arttest::keyBytesOf(root), "Xl");
  const ext_art_branch* old = art::asBranch(art::childFor(root, 'l'));
  // Of the old 12 path bytes, 11 moved to the new root and one became the branch byte, which
  // leaves none.
  EXPECT_EQ(old->prefixLength, 0u);
  EXPECT_EQ(arttest::keyBytesOf(old), "12");
  unsigned kindsSeen[4] = {0, 0, 0, 0};
  EXPECT_EQ(arttest::checkTree(tree, true, kindsSeen), "");

  // Lookup keys that end inside the path or right at its end read nothing
  // beyond their own bytes (the keys are exactly sized for the sanitizer).
  for (std::size_t n = 0; n <= run.size(); ++n) {
    EXPECT_EQ(arttest::search(&tree, run.substr(0, n)), nullptr) << n;
    EXPECT_EQ(arttest::remove(&tree, run.substr(0, n)), nullptr) << n;
  }
  EXPECT_EQ(tree.numKeys, 3u);
  ext_art_invalidate(&tree);
}

TEST(ArtKeys, KeysThatArePrefixesOfOneAnotherAreRejected) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::string rejected;
  };
  // The cases cover a root that is an entry and a root that is a node, with the new key shorter or
  // longer than stored ones. "0123456789ab" ends after the 10 stored bytes but inside the 14-byte
  // path.
  const std::vector<Case> cases = {
      {"shorter than the root entry", {"abc"}, "ab"},
      {"longer than the root entry", {"abc"}, "abcd"},
      {"empty key against an entry", {"a"}, ""},
      {"non-empty key against the empty key", {""}, "a"},
      {"ends inside a stored path", {"abcd1", "abcd2"}, "ab"},
      {"ends at the end of a path", {"abcd1", "abcd2"}, "abcd"},
      {"ends inside a long path", {"0123456789abcd1", "0123456789abcd2"}, "0123456789ab"},
      {"extends an entry below a node", {"abcd1", "abcd2"}, "abcd1x"},
      {"empty key against a node", {"x", "y"}, ""},
  };
  for (const Case& c : cases) {
    ext_art_t tree;
    ext_art_initialize(&tree);
    for (const std::string& key : c.stored) arttest::insert(&tree, key, 1);
    std::string before = arttest::snapshot(tree);
    errno = 0;
    EXPECT_EQ(arttest::insert(&tree, c.rejected, 9), nullptr) << c.name;
    // A null result also stands for a new key that was stored, so only errno tells a refusal from
    // a success.
    EXPECT_EQ(errno, EINVAL) << c.name;
    EXPECT_EQ(arttest::snapshot(tree), before) << c.name;
    ext_art_invalidate(&tree);
  }
}

TEST(ArtKeys, ReplacingKeepsTheCountAndEmptyTreesAnswerNull) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  errno = 0;
  EXPECT_EQ(arttest::search(&tree, "a"), nullptr);
  EXPECT_EQ(arttest::remove(&tree, "a"), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(arttest::insert(&tree, "only", 1), nullptr);
  EXPECT_TRUE(art::isEntry(tree.root));
  // A lone entry at the root must be compared with the whole key before it is removed.
  EXPECT_EQ(arttest::remove(&tree, "other"), nullptr);
  // Replacing returns the old value and leaves numKeys at 1.
  EXPECT_EQ(fromValue(arttest::insert(&tree, "only", 2)), 1u);
  EXPECT_EQ(tree.numKeys, 1u);
  EXPECT_EQ(fromValue(arttest::search(&tree, "only")), 2u);
  EXPECT_EQ(fromValue(arttest::remove(&tree, "only")), 2u);
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.numKeys, 0u);

  errno = 0;
  // A null tree is an error for insertion, while invalidate and destroy accept it and return 0.
  EXPECT_EQ(ext_art_insert(nullptr, nullptr, 0, toValue(1)), nullptr);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(ext_art_invalidate(nullptr), 0);
  EXPECT_EQ(ext_art_destroy(nullptr), 0);
  ext_art_t* created = ext_art_create();
  ASSERT_NE(created, nullptr);
  arttest::insert(created, "x", 1);
  // The tree is destroyed with a key still stored; no invalidate is needed first.
  EXPECT_EQ(ext_art_destroy(created), 0);
}

// ---- traversal -------------------------------------------------------------------

TEST(ArtMap, StopsAtTheFirstNonZeroVisitorResult) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  struct Counter {
    int calls = 0;
  } counter;
  // The lambda captures nothing, so that it converts to the plain function pointer the traversal
  // takes; its state travels through data.
  auto stopAtThird = [](void* data, const unsigned char*, uint32_t, void*) {
    return ++static_cast<Counter*>(data)->calls == 3 ? 7 : 0;
  };
  EXPECT_EQ(ext_art_map(&tree, stopAtThird, &counter), 0);
  // A null prefix of length 0 is allowed and matches all keys.
  EXPECT_EQ(ext_art_mapOverPrefix(&tree, nullptr, 0, stopAtThird, &counter), 0);
  EXPECT_EQ(counter.calls, 0);
  for (const char* key : {"a", "b", "c", "d", "e"}) arttest::insert(&tree, key, 1);
  EXPECT_EQ(ext_art_map(&tree, stopAtThird, &counter), 7);
  EXPECT_EQ(counter.calls, 3);
  // The visitor returns 7 only on exactly the third call, so the count must start again from 0.
  counter.calls = 0;
  EXPECT_EQ(ext_art_mapOverPrefix(&tree, nullptr, 0, stopAtThird, &counter), 7);
  EXPECT_EQ(counter.calls, 3);
  ext_art_invalidate(&tree);
}

// ---- damaged trees -----------------------------------------------------------------

TEST(ArtDamage, NodesOfUnknownKindAreReportedAndLeftAlone) {
  ext_art_t tree;
  ext_art_initialize(&tree);
  arttest::insert(&tree, "a1", 1);
  arttest::insert(&tree, "b1", 2);
  // Replace the entry under 'b' by a node of a kind that does not exist.
  ext_art_ref* slot = art::childSlotFor(art::asBranch(tree.root), 'b');
  // The tree loses this entry when its slot is overwritten, so the pointer is kept here and
  // released at the end of the test.
  void* entry = art::asEntry(*slot);
  // Allocated at the size of a 256-child node and zeroed, so apart from its kind the node has no
  // children and an empty path.
  auto* unknown = static_cast<ext_art_branch*>(std::calloc(1, sizeof(ext_art_branch256)));
  unknown->kind = 9;
  *slot = unknown;
  std::string before = arttest::snapshot(tree);

  errno = 0;
  EXPECT_EQ(arttest::search(&tree, "b1"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(arttest::insert(&tree, "b2", 3), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(arttest::remove(&tree, "b1"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(arttest::snapshot(tree), before);
  EXPECT_EQ(fromValue(arttest::search(&tree, "a1")), 1u);

  int calls = 0;
  auto count = [](void* data, const unsigned char*, uint32_t, void*) {
    ++*static_cast<int*>(data);
    return 0;
  };
  EXPECT_EQ(ext_art_map(&tree, count, &calls), EINVAL);
  // The entry under 'a' is visited before the walk reaches the unknown node and stops.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(harness::consoleOutputOf([&] { ext_art_print(&tree); }),
            "node 4, keys: 'ab'\n  a: leaf: a1\n  b: node ?\n");

  // Below the root it is not released and not reported; as the root it stays.
  EXPECT_EQ(ext_art_invalidate(&tree), 0);
  // The first invalidate skipped the unknown node, so its block is still allocated and can serve
  // as the root.
  tree.root = unknown;
  tree.numKeys = 1;
  EXPECT_EQ(ext_art_invalidate(&tree), EINVAL);
  EXPECT_EQ(tree.root, static_cast<ext_art_ref>(unknown));
  std::free(unknown);
  std::free(entry);
}

// ---- allocation failures -----------------------------------------------------------

struct FailureCase {
  const char* name;
  std::vector<std::string> stored;
  // The key whose insertion is made to fail, one allocation at a time.
  std::string added;
};

TEST(ArtAllocation, AFailedInsertionLeavesTheTreeAsItWas) {
  std::vector<std::string> sixteen, fortyEight;
  for (int b = 0; b < 16; ++b) sixteen.push_back(bytes({'k', b}));
  // Multiples of 5 from 0 to 235, so the byte 251 added later is not among them.
  for (int b = 0; b < 48; ++b) fortyEight.push_back(bytes({'k', b * 5}));
  const std::vector<FailureCase> cases = {
      {"first key", {}, "a"},
      {"split of the root entry", {"ab"}, "ac"},
      {"child added to a node", {"a1", "a2"}, "a3"},
      {"split of a short path", {"abc1", "abc2"}, "ax"},
      {"split of a long path", {"0123456789abcd1", "0123456789abcd2"}, "0123456789aXcd"},
      {"growth to 16", {"k1", "k2", "k3", "k4"}, "k5"},
      {"growth to 48", sixteen, bytes({'k', 200})},
      {"growth to 256", fortyEight, bytes({'k', 251})},
  };
  for (const FailureCase& c : cases) {
    arttest::CountingAllocator allocator;
    // The seam points back to allocator, which must therefore outlive its use.
    art::Allocator seam = allocator.seam();
    ext_art_t tree;
    ext_art_initialize(&tree);
    for (const std::string& key : c.stored) {
      ExactKey exact(key);
      art::insert(&tree, exact.data(), exact.length(), toValue(1), seam);
    }
    std::string before = arttest::snapshot(tree);
    int liveBefore = allocator.live;
    ExactKey added(c.added);
    // Fail the first allocation of the call, then the second, and so on,
    // until the call no longer needs the failing one.
    int failures = 0;
    for (int nth = 1;; ++nth) {
      allocator.calls = 0;
      allocator.failAt = nth;
      errno = 0;
      void* result = art::insert(&tree, added.data(), added.length(), toValue(2), seam);
      // Fewer calls than nth mean that the failing allocation was never reached and the insertion
      // succeeded. One that needs two blocks fails for nth 1 and 2 and ends the loop at nth 3.
      if (allocator.calls < nth) break;
      ++failures;
      EXPECT_EQ(result, nullptr) << c.name;
      EXPECT_EQ(errno, ENOMEM) << c.name << ", allocation " << nth;
      // When a later allocation fails, blocks obtained earlier in the same call must have been
      // given back.
      EXPECT_EQ(allocator.live, liveBefore) << c.name << ", allocation " << nth;
      ASSERT_EQ(arttest::snapshot(tree), before) << c.name << ", allocation " << nth;
    }
    EXPECT_GT(failures, 0) << c.name;
    EXPECT_EQ(errno, 0) << c.name;
    EXPECT_EQ(tree.numKeys, c.stored.size() + 1) << c.name;
    EXPECT_EQ(fromValue(arttest::search(&tree, c.added)), 2u) << c.name;
    unsigned kindsSeen[4] = {0, 0, 0, 0};
    EXPECT_EQ(arttest::checkTree(tree, true, kindsSeen), "") << c.name;
    // Released through the same seam, as otherwise the live count would not fall to 0.
    art::invalidate(&tree, seam);
    EXPECT_EQ(allocator.live, 0) << c.name;
  }
}

TEST(ArtAllocation, RemovalThatCannotShrinkCompletesAndKeepsTheLargerNode) {
  struct Case {
    int kind;
    unsigned children;  // the count at which the node would shrink
  };
  for (Case c :
       {Case{EXT_ART_BRANCH16, 3}, Case{EXT_ART_BRANCH48, 12}, Case{EXT_ART_BRANCH256, 37}}) {
    arttest::CountingAllocator allocator;
    art::Allocator seam = allocator.seam();
    ext_art_t tree;
    ext_art_initialize(&tree);
    // Indexed by kind: the smallest number of keys that makes a node grow to it. Entry 0 is not
    // used.
    const unsigned grownTo[] = {0, 5, 17, 49};
    for (unsigned b = 0; b < grownTo[c.kind]; ++b) {
      ExactKey key(bytes({'k', static_cast<int>(b)}));
      art::insert(&tree, key.data(), key.length(), toValue(b + 1), seam);
    }
    unsigned count = grownTo[c.kind];
    // Removes the key with the highest byte; true when it held its value.
    auto removeNext = [&](int failAt) {
      // count is lowered first, so it is both the byte of the key to remove and the number of keys
      // left. The key with byte b was stored with value b + 1.
      ExactKey key(bytes({'k', static_cast<int>(--count)}));
      allocator.calls = 0;
      allocator.failAt = failAt;
      errno = 0;
      return fromValue(art::remove(&tree, key.data(), key.length(), seam)) == count + 1;
    };
    while (count > c.children + 1) ASSERT_TRUE(removeNext(0));
    // One child above the shrink count the node still has its kind; a 256-child node has gone from
    // 49 to 38 children here.
    ASSERT_EQ(kindOfRoot(tree), c.kind);

    // The shrink fails: the key is gone all the same and errno reports nothing.
    EXPECT_TRUE(removeNext(1));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(kindOfRoot(tree), c.kind);
    EXPECT_EQ(tree.numKeys, count);
    EXPECT_EQ(arttest::search(&tree, bytes({'k', static_cast<int>(count)})), nullptr);
    unsigned kindsSeen[4] = {0, 0, 0, 0};
    // The looser check is needed: a 256-child node now holds 37 children, one below its least
    // count at rest.
    EXPECT_EQ(arttest::checkTree(tree, false, kindsSeen), "");
    EXPECT_EQ(mapAll(tree).size(), count);

    // The next removal shrinks it after all, and removal down to one key
    // collapses the node even when every allocation fails.
    EXPECT_TRUE(removeNext(0));
    EXPECT_EQ(kindOfRoot(tree), c.kind - 1);
    while (count > 1) ASSERT_TRUE(removeNext(1)) << count;
    // Going from two children to one needs no new block. The highest bytes went first, so the key
    // with byte 0 and value 1 is left.
    EXPECT_TRUE(art::isEntry(tree.root));
    EXPECT_EQ(fromValue(arttest::search(&tree, bytes({'k', 0}))), 1u);
    art::invalidate(&tree, seam);
    EXPECT_EQ(allocator.live, 0);
  }
}

}  // namespace
