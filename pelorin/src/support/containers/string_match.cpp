// Finding a string among candidates through a radix tree built for the call.
//
// Strings are keys with their terminating NUL counted, so no candidate is a
// prefix of another and a match is exact. A candidate is stored with its
// 1-based position as the value, so that a null lookup always means absent.

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <ext_art.h>
#include <ext_str.h>

namespace {

// The key of a string: its bytes and the NUL. False for a string too long for
// a key length, which would otherwise be matched on a truncated key.
bool stringKey(const char* string, uint32_t* keyLength) {
  std::size_t length = std::strlen(string);
  if (length >= UINT32_MAX) return false;
  *keyLength = static_cast<uint32_t>(length + 1);
  return true;
}

int addCandidate(ext_art_t* tree, const char* candidate, std::size_t position) {
  uint32_t keyLength;
  if (!stringKey(candidate, &keyLength)) return EINVAL;
  errno = 0;
  ext_art_insert(tree, reinterpret_cast<const unsigned char*>(candidate), keyLength,
                 reinterpret_cast<void*>(static_cast<uintptr_t>(position + 1)));
  return errno;
}

int findTarget(const ext_art_t* tree, const char* target, size_t* position) {
  uint32_t keyLength;
  if (!stringKey(target, &keyLength)) return EINVAL;
  errno = 0;
  void* found = ext_art_search(tree, reinterpret_cast<const unsigned char*>(target), keyLength);
  if (found == nullptr && errno != 0) return errno;
  *position =
      found != nullptr ? static_cast<size_t>(reinterpret_cast<uintptr_t>(found)) - 1 : SIZE_MAX;
  return 0;
}

}  // namespace

extern "C" {

int ext_str_matchInArray(const char* target, const char* const* candidates, size_t numCandidates,
                         size_t* position) {
  if (target == nullptr || position == nullptr || (candidates == nullptr && numCandidates > 0))
    return EFAULT;
  for (size_t i = 0; i < numCandidates; ++i) {
    if (candidates[i] == nullptr) return EFAULT;
  }
  ext_art_t tree;
  ext_art_initialize(&tree);
  int result = 0;
  for (size_t i = 0; i < numCandidates && result == 0; ++i) {
    result = addCandidate(&tree, candidates[i], i);
  }
  if (result == 0) result = findTarget(&tree, target, position);
  ext_art_invalidate(&tree);
  return result;
}

int ext_str_matchInVArray(const char* target, size_t* position, ...) {
  if (target == nullptr || position == nullptr) return EFAULT;
  ext_art_t tree;
  ext_art_initialize(&tree);
  int result = 0;
  va_list candidates;
  va_start(candidates, position);
  for (size_t i = 0; result == 0; ++i) {
    const char* candidate = va_arg(candidates, const char*);
    if (candidate == nullptr) break;
    result = addCandidate(&tree, candidate, i);
  }
  va_end(candidates);
  if (result == 0) result = findTarget(&tree, target, position);
  ext_art_invalidate(&tree);
  return result;
}

}  // extern "C"
