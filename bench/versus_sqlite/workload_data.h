// The data and options of the side-by-side workloads: one row generator shared by both sides,
// so ZanQuill and SQLite hold the same rows, and the command-line options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace bench {

struct Options {
  uint64_t rows = 1000000;     // rows in t
  uint64_t joined = 100000;    // rows in u
  uint64_t lookups = 100000;   // point lookups
  uint64_t ranges = 1000;      // range scans of 100 rows
  uint64_t autocommit = 10000; // autocommitted inserts on disk (logged workspace)
  uint64_t autocommit_unlogged = 2000; // autocommitted inserts on an unlogged workspace
  uint64_t dump_rows = 100000; // rows in the imported dump
  uint64_t documents = 10000;  // rows searched by the retrieval workloads
  int repeat = 3;              // runs of each query workload; the median is shown
  std::string only;            // workload names, comma-separated: run just those
  std::string dir;             // scratch directory (a fresh one under the temp directory if empty)

  bool wants(const char* name) const {
    if (only.empty()) return true;
    const size_t length = std::strlen(name);
    for (size_t start = 0; start <= only.size();) {
      size_t end = only.find(',', start);
      if (end == std::string::npos) end = only.size();
      if (end - start == length && only.compare(start, length, name) == 0) return true;
      start = end + 1;
    }
    return false;
  }
  bool wants_any(std::initializer_list<const char*> names) const {
    for (const char* name : names) {
      if (wants(name)) return true;
    }
    return false;
  }
};

inline void print_usage() {
  std::fprintf(stderr,
               "usage: zq_versus_sqlite [--rows N] [--joined N] [--lookups N] [--ranges N] "
               "[--autocommit N] [--autocommit-unlogged N] [--dump-rows N] [--documents N] "
               "[--repeat N] "
               "[--only insert,lookup,range,scan,count,group,order,join,autocommit,"
               "autocommit_unlogged,dump,"
               "fulltext,vector,named_fulltext,named_vector,indexwrite] "
               "[--dir PATH]\n");
}

inline Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* flag = argv[i];
    if (std::strcmp(flag, "--help") == 0 || std::strcmp(flag, "-h") == 0) {
      print_usage();
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zq_versus_sqlite: %s needs a value\n", flag);
      std::exit(2);
    }
    const char* value = argv[++i];
    const uint64_t number = std::strtoull(value, nullptr, 10);
    if (std::strcmp(flag, "--rows") == 0) {
      options.rows = number;
    } else if (std::strcmp(flag, "--joined") == 0) {
      options.joined = number;
    } else if (std::strcmp(flag, "--lookups") == 0) {
      options.lookups = number;
    } else if (std::strcmp(flag, "--ranges") == 0) {
      options.ranges = number;
    } else if (std::strcmp(flag, "--autocommit") == 0) {
      options.autocommit = number;
    } else if (std::strcmp(flag, "--autocommit-unlogged") == 0) {
      options.autocommit_unlogged = number;
    } else if (std::strcmp(flag, "--dump-rows") == 0) {
      options.dump_rows = number;
    } else if (std::strcmp(flag, "--documents") == 0) {
      options.documents = number > 0 ? number : 1;
    } else if (std::strcmp(flag, "--repeat") == 0) {
      options.repeat = static_cast<int>(number) > 0 ? static_cast<int>(number) : 1;
    } else if (std::strcmp(flag, "--only") == 0) {
      options.only = value;
    } else if (std::strcmp(flag, "--dir") == 0) {
      options.dir = value;
    } else {
      print_usage();
      std::exit(2);
    }
  }
  if (options.rows == 0 || options.joined == 0) options.rows = options.joined = 1;
  return options;
}

// "1M", "100k", "10k" or the plain number.
inline std::string count_label(uint64_t n) {
  if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// The i-th of a sequence of keys spread over [0, n) (a multiplicative hash, so lookups do not
// walk the table in order).
inline uint64_t spread(uint64_t i, uint64_t n) { return (i * 2654435761ull) % n; }

// The JSON parameter arrays of the prepared statements: [a], [a,b] and [a,"text"] (texts here
// never need escaping).
inline std::string json_params(int64_t a) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "[%lld]", static_cast<long long>(a));
  return buffer;
}
inline std::string json_params(int64_t a, int64_t b) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "[%lld,%lld]", static_cast<long long>(a),
                static_cast<long long>(b));
  return buffer;
}
inline std::string json_params(int64_t a, const char* text) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "[%lld,\"%s\"]", static_cast<long long>(a), text);
  return buffer;
}

// One row of t: id (unique, 0..rows-1 in order), grp (1000 groups), u_id (a key of u), amount
// (0..999999) and a short name.
struct TRow {
  int64_t id;
  int64_t grp;
  int64_t u_id;
  int64_t amount;
  std::string name;
};

class RowGenerator {
 public:
  explicit RowGenerator(uint64_t joined) : joined_(joined) {}

  TRow next(uint64_t i) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return TRow{static_cast<int64_t>(i), static_cast<int64_t>(state_ % 1000),
                static_cast<int64_t>((state_ >> 10) % joined_),
                static_cast<int64_t>((state_ >> 20) % 1000000),
                "name " + std::to_string((state_ >> 40) % 5000)};
  }

  // The next row as the JSON parameter array of a prepared INSERT.
  void next_t_row(uint64_t i, std::string& params) {
    const TRow r = next(i);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "[%lld,%lld,%lld,%lld,\"%s\"]",
                  static_cast<long long>(r.id), static_cast<long long>(r.grp),
                  static_cast<long long>(r.u_id), static_cast<long long>(r.amount),
                  r.name.c_str());
    params = buffer;
  }

 private:
  uint64_t joined_;
  uint64_t state_ = 88172645463325252ull;
};

}  // namespace bench
