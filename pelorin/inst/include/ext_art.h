#ifndef EXT_ART_H
#define EXT_ART_H

// An ordered map from byte-string keys to pointer-sized values: an adaptive
// radix tree with path compression.
//
// Keys are compared byte by byte as unsigned values. No stored key may be a
// proper prefix of another: insertion rejects such a key with EINVAL and
// leaves the tree as it was. Strings stored with their terminating NUL
// counted in the length always qualify. Lookup and removal accept any key.
//
// The tree never dereferences or releases values. A null value can be stored
// but reads back like an absent key.
//
// errno: insertion and removal set errno to 0 while they descend (each time
// they pass an inner node's path) and to an error code when they fail;
// lookup sets it only on failure. To tell a new or absent key from a failure,
// set errno to 0 before the call and test it afterwards.
//
// A null tree, or a null key or prefix with a positive length, is refused
// with EFAULT; a pointer that is not a tree cannot be detected.
//
// A tree serves one thread at a time; concurrent readers (lookup, mapping)
// are safe while nobody changes it.

#include <stdint.h>

#include "ext_export.h"

// A child reference is null, a pointer to an inner node, or a pointer to an
// entry with its lowest bit set.
typedef void* ext_art_ref;

typedef struct ext_art_t {
  ext_art_ref root;
  uint32_t numKeys;
} ext_art_t;

// A leaf: the caller's value and a private copy of the whole key, in one
// allocation.
typedef struct ext_art_entry {
  void* value;
  uint32_t keyLength;
  unsigned char key[];
} ext_art_entry;

enum { EXT_ART_BRANCH4 = 0, EXT_ART_BRANCH16 = 1, EXT_ART_BRANCH48 = 2, EXT_ART_BRANCH256 = 3 };

#define EXT_ART_MAX_STORED_PREFIX 10

// The header every inner node starts with. All keys below a node at depth d
// share the prefixLength bytes from key position d on (the compressed path);
// only the first EXT_ART_MAX_STORED_PREFIX of them are kept here, the rest
// are read from the leftmost entry below the node. The children are told
// apart by the key byte at d + prefixLength.
typedef struct ext_art_branch {
  uint8_t kind;
  // Wraps to 0 when a 256-child node holds all 256 children.
  uint8_t numChildren;
  unsigned char storedPrefix[EXT_ART_MAX_STORED_PREFIX];
  uint32_t prefixLength;
} ext_art_branch;

// The first numChildren slots are in use, with ascending key bytes.
typedef struct ext_art_branch4 {
  ext_art_branch header;
  unsigned char keyBytes[4];
  ext_art_ref children[4];
} ext_art_branch4;

typedef struct ext_art_branch16 {
  ext_art_branch header;
  unsigned char keyBytes[16];
  ext_art_ref children[16];
} ext_art_branch16;

// childSlot[c] is 0 when byte c has no child, else 1 + its slot in children.
typedef struct ext_art_branch48 {
  ext_art_branch header;
  unsigned char childSlot[256];
  ext_art_ref children[48];
} ext_art_branch48;

typedef struct ext_art_branch256 {
  ext_art_branch header;
  ext_art_ref children[256];
} ext_art_branch256;

// Called for an entry with its key (the tree's own copy, not terminated) and
// value. Returning anything but 0 stops the mapping with that result. It must
// not insert into or remove from the tree being mapped.
typedef int (*ext_art_visitor)(void* data, const unsigned char* key, uint32_t keyLength,
                               void* value);

#ifdef __cplusplus
extern "C" {
#endif

// Sets up an empty tree in caller storage; returns tree.
EXT_EXPORT ext_art_t* ext_art_initialize(ext_art_t* tree);
// A new empty tree, or null when it cannot be allocated.
EXT_EXPORT ext_art_t* ext_art_create(void);
// Release every node and entry and leave the tree empty (invalidate) or free
// it as well (destroy). Both accept null and return 0, or EINVAL when the
// root is a node of unknown kind, which is then left in place.
EXT_EXPORT int ext_art_invalidate(ext_art_t* tree);
EXT_EXPORT int ext_art_destroy(ext_art_t* tree);

// Stores value under the key. Returns the previous value when the key was
// present, else null; on failure null with errno set (ENOMEM, EINVAL for a key
// that breaks the prefix rule or a damaged tree, EFAULT for a null tree or
// key), and
// then the tree is exactly as it was.
EXT_EXPORT void* ext_art_insert(ext_art_t* tree, const unsigned char* key, uint32_t keyLength,
                                void* value);
// Removes the key; returns its value, or null when it was absent or on failure.
EXT_EXPORT void* ext_art_delete(ext_art_t* tree, const unsigned char* key, uint32_t keyLength);
// The value stored for the key, or null.
EXT_EXPORT void* ext_art_search(const ext_art_t* tree, const unsigned char* key,
                                uint32_t keyLength);

// Calls the visitor for every entry in ascending key order. Returns 0, the
// first non-zero visitor result, EFAULT for a null tree or visitor, or EINVAL
// for a node of unknown kind.
EXT_EXPORT int ext_art_map(const ext_art_t* tree, ext_art_visitor visitor, void* data);
// The same for the entries whose key begins with the prefix.
EXT_EXPORT int ext_art_mapOverPrefix(const ext_art_t* tree, const unsigned char* prefix,
                                     uint32_t prefixLength, ext_art_visitor visitor, void* data);
// Prints the tree's structure to R's console; call it on R's thread only.
EXT_EXPORT void ext_art_print(const ext_art_t* tree);

#ifdef __cplusplus
}
#endif

#endif
