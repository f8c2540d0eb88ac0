#include "process_resources.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kxtest {

namespace {

std::size_t Entries(const char* folder) {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

}  // namespace

sProcessResources CountProcessResources() {
    sProcessResources r;
    r.threads = Entries("/proc/self/task");
    // The listing's own descriptor is among them, as it was in the count it is compared with.
    r.handles = Entries("/proc/self/fd");
    return r;
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace kxtest
