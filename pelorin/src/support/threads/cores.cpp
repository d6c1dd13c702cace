#include <norvel_cores.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <ext_messages.h>

#include <unistd.h>

// Linux publishes the processor topology under sysfs. The three warnings keep
// the texts that callers and users already know, and stand for:
//   "... is not supported on this OS."        the topology files do not exist
//                                             (no sysfs, or not Linux);
//   "Unable to determine buffer length ...: %d" the list of online processors
//                                             cannot be read or parsed (errno);
//   "Unable to allocate buffer length ..."     a processor's sibling list cannot
//                                             be read, or its table cannot be
//                                             allocated.

namespace {

const char* const cpuRoot = "/sys/devices/system/cpu";

bool readFirstLine(const std::string& path, std::string* line) {
  std::ifstream file(path);
  return file && std::getline(file, *line);
}

// Parses a kernel cpu list such as "0-3,8,10-11".
bool parseCpuList(const std::string& text, std::vector<unsigned>* cpus) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty() || item == "\n") continue;
    unsigned first = 0, last = 0;
    char dash = 0;
    std::stringstream range(item);
    if (!(range >> first)) return false;
    last = first;
    if (range >> dash) {
      if (dash != '-' || !(range >> last) || last < first) return false;
    }
    for (unsigned cpu = first; cpu <= last; ++cpu) cpus->push_back(cpu);
  }
  return !cpus->empty();
}

bool isOnline(const std::vector<unsigned>& online, unsigned cpu) {
  for (unsigned candidate : online)
    if (candidate == cpu) return true;
  return false;
}

}  // namespace

namespace norvel {

void guessNumCores(std::uint32_t* numCores, std::uint32_t* numLogicalProcessors) {
  *numCores = 0;
  *numLogicalProcessors = 0;

  std::ifstream probe(std::string(cpuRoot) + "/online");
  if (!probe) {
    ext_issueWarning("GetLogicalProcessorInformation is not supported on this OS.");
    return;
  }
  probe.close();

  std::string onlineText;
  std::vector<unsigned> online;
  try {
    errno = 0;
    if (!readFirstLine(std::string(cpuRoot) + "/online", &onlineText) ||
        !parseCpuList(onlineText, &online)) {
      ext_issueWarning("Unable to determine buffer length for GetLogicalProcessorInformation: %d",
                       errno != 0 ? errno : EINVAL);
      return;
    }
  } catch (const std::bad_alloc&) {
    ext_issueWarning("Unable to allocate buffer length for GetLogicalProcessorInformation");
    return;
  }

  // A core is counted once, at the lowest online processor among its siblings.
  std::uint32_t cores = 0, logical = 0;
  bool failed = false;
  try {
    for (unsigned cpu : online) {
      std::string siblingText;
      std::vector<unsigned> siblings, onlineSiblings;
      std::string path =
          std::string(cpuRoot) + "/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list";
      if (!readFirstLine(path, &siblingText) || !parseCpuList(siblingText, &siblings)) {
        failed = true;
        break;
      }
      for (unsigned sibling : siblings)
        if (isOnline(online, sibling)) onlineSiblings.push_back(sibling);
      if (onlineSiblings.empty() || onlineSiblings.front() != cpu) continue;
      ++cores;
      if (onlineSiblings.size() > 1) logical += static_cast<std::uint32_t>(onlineSiblings.size());
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) {
    ext_issueWarning("Unable to allocate buffer length for GetLogicalProcessorInformation");
    return;
  }
  *numCores = cores;
  *numLogicalProcessors = logical;
}

std::uint64_t getPhysicalMemoryBytes() {
  const long numPages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (numPages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(numPages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace norvel
