#include "platform/power_loss.h"

#include <dirent.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "platform/os_call.h"
#include "platform/seam.h"

namespace zq {

static_assert(kTestSeam, "the seam and the power-loss model belong to zq_testing only");

namespace fs = std::filesystem;
using platform_detail::retry_on_eintr;
using platform_detail::UniqueFd;

namespace power_loss_detail {
std::atomic<bool> g_recording{false};
}  // namespace power_loss_detail

namespace {

using InodeKey = std::pair<uint64_t, uint64_t>;  // device, inode

// One unflushed change of a file's contents: a write of `bytes` at `offset`, or a truncation to
// the length `offset`.
struct PendingWrite {
  bool truncate = false;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// A file or a directory, as the model knows it.
struct Node {
  bool directory = false;
  std::vector<uint8_t> durable;       // file: bytes as of the last flush
  std::vector<PendingWrite> pending;  // file: changes since the last flush, in order
  std::map<std::string, size_t> entries;          // directory: names as the system shows them
  std::map<std::string, size_t> durable_entries;  // directory: names as of the last flush
};

// One unflushed directory change: `name` in `dir` now names `node`, or nothing. Changes that
// must become durable together (a rename within one directory) share a group.
struct EntryChange {
  size_t dir = 0;
  std::string name;
  std::optional<size_t> node;
  uint64_t group = 0;
};

struct Model {
  std::mutex mutex;
  uint64_t seed = 0;
  std::vector<Node> nodes;  // nodes[0] is the root
  std::map<InodeKey, size_t> by_inode;
  std::vector<EntryChange> pending;  // in the order they were made
  uint64_t next_group = 0;
  uint64_t operations = 0;
  uint64_t cut_at = 0;  // 0: no cut armed
  fs::path cut_output;
};

Model* g_model = nullptr;

std::optional<InodeKey> key_of(const struct stat& st) {
  return InodeKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<InodeKey> key_of_path(const fs::path& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return key_of(st);
}

std::optional<size_t> known(const Model& m, std::optional<InodeKey> key) {
  if (!key) return std::nullopt;
  auto it = m.by_inode.find(*key);
  if (it == m.by_inode.end()) return std::nullopt;
  return it->second;
}

std::optional<size_t> node_of_fd(const Model& m, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return known(m, key_of(st));
}

// The path without a trailing separator, split into its directory and its last name.
std::pair<fs::path, std::string> split(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  fs::path parent = p.parent_path();
  return {parent.empty() ? fs::path(".") : parent, p.filename().string()};
}

std::optional<size_t> directory_node(const Model& m, const fs::path& path) {
  std::optional<size_t> node = known(m, key_of_path(path, true));
  if (node && !m.nodes[*node].directory) return std::nullopt;
  return node;
}

size_t add_node(Model& m, bool directory, std::optional<InodeKey> key) {
  m.nodes.push_back(Node{});
  m.nodes.back().directory = directory;
  const size_t index = m.nodes.size() - 1;
  if (key) m.by_inode[*key] = index;
  return index;
}

Result<std::vector<uint8_t>> read_all(int fd) {
  std::vector<uint8_t> out;
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform_detail::fail_errno();
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// Takes the file or tree at `path` into the model as durable; returns its node, if it is a
// regular file or a directory.
std::optional<size_t> adopt(Model& m, const fs::path& path, int depth = 0) {
  struct stat st;
  if (depth > 64 || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) {
    // Another name of a file already taken in (a hard link) is that file.
    if (std::optional<size_t> node = known(m, key_of(st)); node && !m.nodes[*node].directory) {
      return node;
    }
    UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) return std::nullopt;
    Result<std::vector<uint8_t>> bytes = read_all(fd.get());
    if (!bytes) return std::nullopt;
    const size_t node = add_node(m, false, key_of(st));
    m.nodes[node].durable = std::move(*bytes);
    return node;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  const size_t node = add_node(m, true, key_of(st));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return node;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    if (std::optional<size_t> child = adopt(m, path / name, depth + 1)) {
      m.nodes[node].entries[name] = *child;
      m.nodes[node].durable_entries[name] = *child;
    }
  }
  return node;
}

// Drops the inode binding of a node that no directory names any more: the system may give its
// inode number to a new file, which must not be taken for it.
void forget_if_unnamed(Model& m, size_t node) {
  for (const Node& n : m.nodes) {
    for (const auto& [_, child] : n.entries) {
      if (child == node) return;
    }
  }
  std::erase_if(m.by_inode, [&](const auto& binding) { return binding.second == node; });
}

void change_entry(Model& m, size_t dir, const std::string& name, std::optional<size_t> node,
                  uint64_t group) {
  auto it = m.nodes[dir].entries.find(name);
  const std::optional<size_t> replaced =
      it == m.nodes[dir].entries.end() ? std::nullopt : std::optional<size_t>(it->second);
  if (node) {
    m.nodes[dir].entries[name] = *node;
  } else {
    m.nodes[dir].entries.erase(name);
  }
  m.pending.push_back(EntryChange{dir, name, node, group});
  if (replaced && replaced != node) forget_if_unnamed(m, *replaced);
}

// Removes `name` from `dir`, and first everything below it, one change each.
void remove_entry(Model& m, size_t dir, const std::string& name, int depth = 0) {
  auto it = m.nodes[dir].entries.find(name);
  if (it == m.nodes[dir].entries.end()) return;
  const size_t node = it->second;
  if (m.nodes[node].directory && depth < 64) {
    std::vector<std::string> children;
    for (const auto& [child, _] : m.nodes[node].entries) children.push_back(child);
    for (const std::string& child : children) remove_entry(m, node, child, depth + 1);
  }
  change_entry(m, dir, name, std::nullopt, m.next_group++);
}

// ---- Materializing ---------------------------------------------------------------------------

std::vector<uint8_t> torn_contents(const Node& node, std::mt19937_64& rng) {
  std::vector<uint8_t> data = node.durable;
  for (const PendingWrite& w : node.pending) {
    if (w.truncate) {
      if (rng() & 1) data.resize(w.offset);
      continue;
    }
    const uint64_t end = w.offset + w.bytes.size();
    for (uint64_t sector = w.offset / kPowerCutSectorSize * kPowerCutSectorSize; sector < end;
         sector += kPowerCutSectorSize) {
      if ((rng() & 1) == 0) continue;
      const uint64_t from = std::max(sector, w.offset);
      const uint64_t to = std::min(sector + kPowerCutSectorSize, end);
      if (data.size() < to) data.resize(to);
      std::memcpy(data.data() + from, w.bytes.data() + (from - w.offset), to - from);
    }
  }
  return data;
}

Status write_whole(const fs::path& path, const std::vector<uint8_t>& bytes) {
  UniqueFd fd(retry_on_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
  if (!fd.valid()) return platform_detail::fail_errno();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform_detail::fail_errno();
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

struct Materializer {
  const Model& m;
  PowerCutVariant variant;
  std::vector<std::map<std::string, size_t>> entries;  // the durable names of every directory
  std::mt19937_64 rng;
  std::set<size_t> visited;
  std::map<size_t, fs::path> files;  // the first path each file was written to

  // A file with several names is written once and linked under the others.
  Status write_file(size_t node, const fs::path& path) {
    if (auto it = files.find(node); it != files.end()) {
      if (::link(it->second.c_str(), path.c_str()) != 0) return platform_detail::fail_errno();
      return ok();
    }
    files.emplace(node, path);
    const Node& n = m.nodes[node];
    return write_whole(path, variant == PowerCutVariant::Torn ? torn_contents(n, rng) : n.durable);
  }

  Status write_tree(size_t dir, const fs::path& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return platform_detail::fail_errno();
    if (!visited.insert(dir).second) return ok();  // a directory reached twice is written once
    for (const auto& [name, node] : entries[dir]) {
      const Node& n = m.nodes[node];
      if (n.directory) {
        ZQ_TRY(write_tree(node, path / name));
      } else {
        ZQ_TRY(write_file(node, path / name));
      }
    }
    return ok();
  }
};

Status materialize_locked(const Model& m, PowerCutVariant variant, const fs::path& output) {
  Materializer w{m, variant, {}, std::mt19937_64(m.seed * 31 + m.operations * 3 +
                                                 static_cast<uint64_t>(variant)),
                 {}, {}};
  for (const Node& node : m.nodes) w.entries.push_back(node.durable_entries);
  if (variant == PowerCutVariant::Ordered) {
    std::vector<uint64_t> groups;
    for (const EntryChange& c : m.pending) {
      if (groups.empty() || groups.back() != c.group) groups.push_back(c.group);
    }
    const size_t kept = static_cast<size_t>(w.rng() % (groups.size() + 1));
    for (const EntryChange& c : m.pending) {
      if (kept == 0 || c.group > groups[kept - 1]) break;
      if (c.node) {
        w.entries[c.dir][c.name] = *c.node;
      } else {
        w.entries[c.dir].erase(c.name);
      }
    }
  }
  return w.write_tree(0, output);
}

Status materialize_all_locked(const Model& m, const fs::path& output) {
  if (::mkdir(output.c_str(), 0755) != 0 && errno != EEXIST) return platform_detail::fail_errno();
  for (PowerCutVariant variant : kPowerCutVariants) {
    ZQ_TRY(materialize_locked(m, variant, output / power_cut_variant_name(variant)));
  }
  return ok();
}

// Runs `report` on the model under its lock, if one records.
template <typename Report>
void with_model(Report report) {
  Model* m = g_model;
  if (m == nullptr) return;
  std::lock_guard<std::mutex> guard(m->mutex);
  report(*m);
}

// The path of a node below the root as "/a/b" ("" for the root itself), found through the
// names the system shows now; empty when nothing names it.
std::optional<std::string> path_of(const Model& m, size_t node, int depth = 0) {
  if (node == 0) return std::string();
  if (depth > 64) return std::nullopt;
  for (size_t dir = 0; dir < m.nodes.size(); ++dir) {
    for (const auto& [name, child] : m.nodes[dir].entries) {
      if (child != node || dir == node) continue;
      std::optional<std::string> parent = path_of(m, dir, depth + 1);
      if (parent) return *parent + "/" + name;
    }
  }
  return std::nullopt;
}

// With ZQ_POWER_LOSS_IGNORE_FLUSHES set to a regular expression, the model takes a flush for not
// having happened when "file <path>" or "dir <path>" matches it (the path below the root, as
// path_of writes it): the way to ask which tests a flush is needed for without removing it.
bool flush_ignored(const Model& m, size_t node) {
  static const char* pattern = ::getenv("ZQ_POWER_LOSS_IGNORE_FLUSHES");
  if (pattern == nullptr || *pattern == '\0') return false;
  static const std::regex ignored(pattern);
  std::optional<std::string> path = path_of(m, node);
  if (!path) return false;
  return std::regex_search((m.nodes[node].directory ? "dir " : "file ") + *path, ignored);
}

// With ZQ_POWER_LOSS_TRACE set, every report is written to stderr: the trail to read when a
// cut point fails.
void trace(const std::string& what) {
  static const bool enabled = ::getenv("ZQ_POWER_LOSS_TRACE") != nullptr;
  if (!enabled) return;
  std::string line = "power-loss: " + what + "\n";
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

const char* power_cut_variant_name(PowerCutVariant variant) {
  switch (variant) {
    case PowerCutVariant::Lost:
      return "lost";
    case PowerCutVariant::Torn:
      return "torn";
    case PowerCutVariant::Ordered:
      return "ordered";
  }
  return "lost";
}

ScopedPowerLossModel::ScopedPowerLossModel(const fs::path& root, uint64_t seed) {
  ZQ_INVARIANT(g_model == nullptr, "a power-loss model already records");
  auto model = std::make_unique<Model>();
  model->seed = seed;
  std::optional<size_t> root_node = adopt(*model, root);
  ZQ_INVARIANT(root_node && *root_node == 0 && model->nodes[0].directory,
               "the power-loss root is no directory: " + root.string());
  // The root's own key, also when it was reached through a link.
  if (std::optional<InodeKey> key = key_of_path(root, true)) model->by_inode[*key] = 0;
  g_model = model.release();
  power_loss_detail::g_recording.store(true, std::memory_order_relaxed);
}

ScopedPowerLossModel::~ScopedPowerLossModel() {
  power_loss_detail::g_recording.store(false, std::memory_order_relaxed);
  delete std::exchange(g_model, nullptr);
}

void ScopedPowerLossModel::cut_before(uint64_t n, const fs::path& output) {
  ZQ_INVARIANT(n >= 1, "power cuts count operations from 1");
  with_model([&](Model& m) {
    m.cut_at = m.operations + n;
    m.cut_output = output;
  });
}

uint64_t ScopedPowerLossModel::operations() const {
  uint64_t count = 0;
  with_model([&](Model& m) { count = m.operations; });
  return count;
}

Status ScopedPowerLossModel::materialize(PowerCutVariant variant, const fs::path& output) const {
  Status done = ok();
  with_model([&](Model& m) { done = materialize_locked(m, variant, output); });
  return done;
}

Status ScopedPowerLossModel::materialize_all(const fs::path& output) const {
  Status done = ok();
  with_model([&](Model& m) { done = materialize_all_locked(m, output); });
  return done;
}

namespace power_loss_detail {

void file_created(int fd, const fs::path& path, bool truncated) {
  trace("create " + path.string() + (truncated ? " (truncating)" : ""));
  with_model([&](Model& m) {
    auto [parent, name] = split(path);
    std::optional<size_t> dir = directory_node(m, parent);
    if (!dir) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    auto it = m.nodes[*dir].entries.find(name);
    std::optional<size_t> existing = known(m, key_of(st));
    if (it != m.nodes[*dir].entries.end() && existing && it->second == *existing) {
      if (truncated) m.nodes[*existing].pending.push_back(PendingWrite{true, 0, {}});
      return;
    }
    const size_t node = add_node(m, false, key_of(st));
    change_entry(m, *dir, name, node, m.next_group++);
  });
}

void unnamed_file_created(int fd, const fs::path& dir) {
  trace("create unnamed in " + dir.string());
  with_model([&](Model& m) {
    if (!directory_node(m, dir)) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    add_node(m, false, key_of(st));
  });
}

void file_written(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  trace("write fd " + std::to_string(fd) + " at " + std::to_string(offset) + ", " +
        std::to_string(bytes.size()) + " bytes");
  with_model([&](Model& m) {
    if (std::optional<size_t> node = node_of_fd(m, fd)) {
      m.nodes[*node].pending.push_back(
          PendingWrite{false, offset, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
  });
}

void file_truncated(int fd, uint64_t length) {
  trace("truncate fd " + std::to_string(fd) + " to " + std::to_string(length));
  with_model([&](Model& m) {
    if (std::optional<size_t> node = node_of_fd(m, fd)) {
      m.nodes[*node].pending.push_back(PendingWrite{true, length, {}});
    }
  });
}

void file_flushed(int fd) {
  trace("flush fd " + std::to_string(fd));
  with_model([&](Model& m) {
    std::optional<size_t> node = node_of_fd(m, fd);
    if (!node || m.nodes[*node].directory || flush_ignored(m, *node)) return;
    Node& n = m.nodes[*node];
    for (const PendingWrite& w : n.pending) {
      if (w.truncate) {
        n.durable.resize(w.offset);
        continue;
      }
      if (n.durable.size() < w.offset + w.bytes.size()) n.durable.resize(w.offset + w.bytes.size());
      std::copy(w.bytes.begin(), w.bytes.end(), n.durable.begin() + static_cast<ptrdiff_t>(w.offset));
    }
    n.pending.clear();
  });
}

void directories_made(const fs::path& path) {
  trace("mkdir " + path.string());
  with_model([&](Model& m) {
    // From the root down, each component is the directory its parent names, or a new one.
    fs::path prefix;
    std::optional<size_t> parent;
    for (const fs::path& part : path.lexically_normal()) {
      prefix /= part;
      if (part.empty()) continue;
      std::optional<InodeKey> key = key_of_path(prefix, true);
      if (!parent) {
        if (known(m, key) == size_t{0}) parent = 0;
        continue;
      }
      if (!key) return;
      auto it = m.nodes[*parent].entries.find(part.string());
      if (it != m.nodes[*parent].entries.end() && m.nodes[it->second].directory) {
        m.by_inode[*key] = it->second;
        parent = it->second;
        continue;
      }
      const size_t node = add_node(m, true, key);
      change_entry(m, *parent, part.string(), node, m.next_group++);
      parent = node;
    }
  });
}

void path_removed(const fs::path& path) {
  trace("remove " + path.string());
  with_model([&](Model& m) {
    auto [parent, name] = split(path);
    if (std::optional<size_t> dir = directory_node(m, parent)) remove_entry(m, *dir, name);
  });
}

void path_renamed(const fs::path& from, const fs::path& to) {
  trace("rename " + from.string() + " -> " + to.string());
  with_model([&](Model& m) {
    auto [from_parent, from_name] = split(from);
    auto [to_parent, to_name] = split(to);
    std::optional<size_t> from_dir = directory_node(m, from_parent);
    std::optional<size_t> to_dir = directory_node(m, to_parent);
    if (!from_dir && !to_dir) return;
    std::optional<size_t> node;
    if (from_dir) {
      auto it = m.nodes[*from_dir].entries.find(from_name);
      if (it != m.nodes[*from_dir].entries.end()) node = it->second;
    }
    if (!node) node = known(m, key_of_path(to, false));
    if (!node) node = adopt(m, to);
    if (!node) return;
    if (std::optional<InodeKey> key = key_of_path(to, false)) m.by_inode[*key] = *node;
    // The new name is made first. In one directory the rename becomes durable as a whole with
    // its flush; between two, each side needs its own directory's flush.
    const bool one_directory = from_dir && to_dir && *from_dir == *to_dir;
    const uint64_t group = m.next_group++;
    if (to_dir) change_entry(m, *to_dir, to_name, *node, group);
    if (from_dir) {
      change_entry(m, *from_dir, from_name, std::nullopt, one_directory ? group : m.next_group++);
    }
  });
}

void path_exchanged(const fs::path& a, const fs::path& b) {
  trace("exchange " + a.string() + " <-> " + b.string());
  with_model([&](Model& m) {
    auto [a_parent, a_name] = split(a);
    auto [b_parent, b_name] = split(b);
    const std::optional<size_t> dir = directory_node(m, a_parent);
    if (!dir || directory_node(m, b_parent) != dir) return;
    // The file a name stood for, which the other name stands for now.
    auto node_that_was_at = [&](const std::string& name, const fs::path& now_at) {
      auto it = m.nodes[*dir].entries.find(name);
      if (it != m.nodes[*dir].entries.end()) return std::optional<size_t>(it->second);
      if (std::optional<size_t> node = known(m, key_of_path(now_at, false))) return node;
      return adopt(m, now_at);
    };
    const std::optional<size_t> was_at_a = node_that_was_at(a_name, b);
    const std::optional<size_t> was_at_b = node_that_was_at(b_name, a);
    if (!was_at_a || !was_at_b) return;
    // Both names change as one, durable together with the directory's flush.
    const uint64_t group = m.next_group++;
    change_entry(m, *dir, a_name, *was_at_b, group);
    change_entry(m, *dir, b_name, *was_at_a, group);
    if (std::optional<InodeKey> key = key_of_path(a, false)) m.by_inode[*key] = *was_at_b;
    if (std::optional<InodeKey> key = key_of_path(b, false)) m.by_inode[*key] = *was_at_a;
  });
}

void path_linked(const fs::path& from, const fs::path& to) {
  trace("link " + from.string() + " -> " + to.string());
  with_model([&](Model& m) {
    auto [to_parent, to_name] = split(to);
    std::optional<size_t> to_dir = directory_node(m, to_parent);
    if (!to_dir) return;
    // The file as the model knows it, or, when it came from outside the root, taken in now.
    std::optional<size_t> node = known(m, key_of_path(to, false));
    if (!node) node = adopt(m, from);
    if (!node || m.nodes[*node].directory) return;
    change_entry(m, *to_dir, to_name, *node, m.next_group++);
  });
}

void directory_flushed(const fs::path& path) {
  trace("flush directory " + path.string());
  with_model([&](Model& m) {
    std::optional<size_t> dir = directory_node(m, path);
    if (!dir || flush_ignored(m, *dir)) return;
    m.nodes[*dir].durable_entries = m.nodes[*dir].entries;
    std::erase_if(m.pending, [&](const EntryChange& c) { return c.dir == *dir; });
  });
}

void before_operation(FaultOp op) noexcept {
  switch (op) {
    case FaultOp::Write:
    case FaultOp::Truncate:
    case FaultOp::Create:
    case FaultOp::Rename:
    case FaultOp::Remove:
    case FaultOp::Fsync:
      break;
    default:
      return;
  }
  with_model([&](Model& m) {
    ++m.operations;
    trace("operation " + std::to_string(m.operations) + " (class " +
          std::to_string(static_cast<int>(op)) + ")");
    if (m.cut_at == 0 || m.operations != m.cut_at) return;
    Status written = materialize_all_locked(m, m.cut_output);
    ::_exit(written ? kCrashExitCode : kCrashExitCode + 1);
  });
}

}  // namespace power_loss_detail

}  // namespace zq
