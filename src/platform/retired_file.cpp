#include "platform/retired_file.h"

#include <fcntl.h>

#include <mutex>
#include <utility>

namespace zq::platform_detail {

namespace {

std::mutex g_mutex;
// Descriptors owned by this list; any thread's next batch closes them.
std::vector<int> g_retired;

}  // namespace

UniqueFd open_for_retirement(const std::filesystem::path& path) {
  // O_NONBLOCK: whatever is there now, the open must not wait for it.
  return UniqueFd(retry_on_eintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }));
}

void retire_file(UniqueFd fd) {
  if (!fd.valid()) return;
  UniqueFd oldest;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_retired.size() >= kMaxRetiredFiles) {
      oldest = UniqueFd(g_retired.front());
      g_retired.erase(g_retired.begin());
    }
    g_retired.push_back(fd.release());
  }
}

std::vector<int> take_retired_files() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::exchange(g_retired, {});
}

}  // namespace zq::platform_detail
