#include "db/select/projected_join_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/endian.h"
#include "base/exclusive.h"
#include "base/fault.h"
#include "db/access/filtered_scan.h"
#include "db/select/join_key_table.h"
#include "db/select/join_right_rows.h"
#include "db/select/projected_join_plan.h"
#include "json/json_writer.h"
#include "platform/scratch_spans.h"
#include "storage/record_fields.h"

namespace zq {
namespace {

// Texts below this size are handed out as plain strings; larger ones in a scratch span.
constexpr size_t kSpanTextBytes = size_t{1} << 20;
// First capacity of the flat lists of the driving rows.
constexpr size_t kFirstScratchBytes = size_t{2} << 20;
// The text first set aside per stored driving row and output column (grown when short).
constexpr size_t kTextBytesPerLeftColumn = 8;

// A list of trivially copyable items in a scratch span, growing by doubling.
template <typename T>
class ScratchList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  size_t size() const { return size_; }
  T* data() const { return reinterpret_cast<T*>(span_.data()); }
  T& operator[](size_t i) const { return data()[i]; }
  // Room for `count` more items at the end, to be filled and then claimed by claim().
  T* room(size_t count) {
    if ((span_.size() / sizeof(T)) - size_ < count) grow(count);
    return data() + size_;
  }
  void claim(size_t count) { size_ += count; }
  // Room for `count` items in all, so that filling up to there takes no regrowth copy.
  void reserve(size_t count) {
    if (count > size_) room(count - size_);
  }
  void push_back(const T& item) {
    *room(1) = item;
    ++size_;
  }

 private:
  void grow(size_t count) {
    const size_t needed = (size_ + count) * sizeof(T);
    ScratchSpan bigger(std::max({needed, 2 * span_.size(), kFirstScratchBytes}));
    if (size_ != 0) std::memcpy(bigger.data(), span_.data(), size_ * sizeof(T));
    span_ = std::move(bigger);
  }

  ScratchSpan span_;
  size_t size_ = 0;
};

// One driving row: its join key, where its text starts, and (once looked up) its right rows.
struct LeftRow {
  int64_t key = 0;          // an Int key; for kOtherKey the index in the other keys
  uint64_t text_begin = 0;  // in the left text; its run lengths follow in run_lengths
  uint32_t key_kind = 0;
};
constexpr uint32_t kIntKey = 0;
constexpr uint32_t kNullKey = 1;
constexpr uint32_t kOtherKey = 2;

// A stretch of output columns from one side, written as one comma-joined text per row.
struct Run {
  bool from_left = false;
  std::vector<size_t> columns;  // left: table columns; right: kept slots
};

std::vector<Run> runs_of(const ProjectedJoinPlan& plan) {
  std::vector<Run> runs;
  for (const JoinOutputColumn& column : plan.output) {
    if (runs.empty() || runs.back().from_left != column.from_left) {
      runs.push_back(Run{column.from_left, {}});
    }
    runs.back().columns.push_back(column.column);
  }
  return runs;
}

// The most bytes a located field takes in a result row.
size_t located_bound(const RecordFields& fields, size_t field) {
  switch (fields.tag_at(field)) {
    case FieldTag::Null:
      return 4;
    case FieldTag::Int:
      return 20;
    case FieldTag::Decimal:
      return 48;
    case FieldTag::InlineText:
      return json_string_bound(load_u16(fields.payload_at(field)));
    case FieldTag::InlineBlob:
      return 2 + 4 * size_t{load_u16(fields.payload_at(field))};
    default:
      return 0;  // a located field that is read is never kept in the blob store
  }
}

// The value of a located field that is not an Int or Null.
Value located_value(const RecordFields& fields, size_t field) {
  const uint8_t* payload = fields.payload_at(field);
  switch (fields.tag_at(field)) {
    case FieldTag::Int:
      return Value::integer(static_cast<int64_t>(load_u64(payload)));
    case FieldTag::Decimal: {
      const u128 low = load_u64(payload);
      const u128 high = load_u64(payload + 8);
      return Value::decimal(static_cast<i128>((high << 64) | low));
    }
    case FieldTag::InlineText:
      return Value::text(
          std::string(reinterpret_cast<const char*>(payload + 2), load_u16(payload)));
    case FieldTag::InlineBlob:
      return Value::blob(Value::Bytes(payload + 2, payload + 2 + load_u16(payload)));
    default:
      return Value();
  }
}

// Writes a located field as write_value_json writes its value.
char* write_located(char* p, const RecordFields& fields, size_t field) {
  const uint8_t* payload = fields.payload_at(field);
  switch (fields.tag_at(field)) {
    case FieldTag::Int:
      return std::to_chars(p, p + 20, static_cast<int64_t>(load_u64(payload))).ptr;
    case FieldTag::Null:
      std::memcpy(p, "null", 4);
      return p + 4;
    case FieldTag::InlineText:
      return write_json_string(
          p, std::string_view(reinterpret_cast<const char*>(payload + 2), load_u16(payload)));
    default:
      return write_value_json(p, located_value(fields, field));
  }
}

// The driving rows kept flat, with the text of their output runs.
struct LeftSide {
  ScratchList<LeftRow> rows;
  ScratchList<uint32_t> run_lengths;  // per row, one per left run
  ScratchList<char> text;
  std::vector<Value> other_keys;  // keys that are neither Int nor Null
};

class LeftWriter {
 public:
  LeftWriter(const ProjectedJoinPlan& plan, const std::vector<Run>& runs, LeftSide& side)
      : plan_(plan), runs_(runs), side_(side) {}

  void take(const RecordFields* fields, std::vector<Value>* values) {
    LeftRow row;
    row.text_begin = side_.text.size();
    for (const Run& run : runs_) {
      if (!run.from_left) continue;
      const size_t begin = side_.text.size();
      size_t bound = run.columns.size();
      for (const size_t c : run.columns) {
        bound += fields ? located_bound(*fields, c) : value_json_bound((*values)[c]);
      }
      char* const start = side_.text.room(bound);
      char* p = start;
      for (size_t i = 0; i < run.columns.size(); ++i) {
        if (i != 0) *p++ = ',';
        p = fields ? write_located(p, *fields, run.columns[i])
                   : write_value_json(p, (*values)[run.columns[i]]);
      }
      side_.text.claim(static_cast<size_t>(p - start));
      side_.run_lengths.push_back(static_cast<uint32_t>(side_.text.size() - begin));
    }
    const size_t k = plan_.left_index;
    if (fields) {
      const FieldTag tag = fields->tag_at(k);
      if (tag == FieldTag::Int) {
        row.key = static_cast<int64_t>(load_u64(fields->payload_at(k)));
      } else if (tag == FieldTag::Null) {
        row.key_kind = kNullKey;
      } else {
        row.key_kind = kOtherKey;
        row.key = static_cast<int64_t>(side_.other_keys.size());
        side_.other_keys.push_back(located_value(*fields, k));
      }
    } else {
      Value& key = (*values)[k];
      if (key.is_int()) {
        row.key = key.as_int();
      } else if (key.is_null()) {
        row.key_kind = kNullKey;
      } else {
        row.key_kind = kOtherKey;
        row.key = static_cast<int64_t>(side_.other_keys.size());
        side_.other_keys.push_back(std::move(key));
      }
    }
    side_.rows.push_back(row);
  }

 private:
  const ProjectedJoinPlan& plan_;
  const std::vector<Run>& runs_;
  LeftSide& side_;
};

// The key of a driving row as a Value; Null for a Null key.
Value key_value(const LeftSide& left, const LeftRow& row) {
  if (row.key_kind == kIntKey) return Value::integer(row.key);
  if (row.key_kind == kNullKey) return Value();
  return left.other_keys[static_cast<size_t>(row.key)];
}

// The right rows kept for output: each row's run texts, chained under its key's id.
struct RightSide : KeyedRowChains {
  std::vector<size_t> text_begin;     // by row
  std::vector<uint32_t> run_lengths;  // per row, one per right run
  std::string text;
};

Status read_right_side(Database& db, const Statement::SelectJoin& select,
                       const ProjectedJoinPlan& plan, const std::vector<Run>& runs,
                       const LeftSide& left, FieldMask right_read, RightSide& side) {
  const auto take = [&](const Value& key, std::vector<Value>& values) {
    side.add(key);
    side.text_begin.push_back(side.text.size());
    for (const Run& run : runs) {
      if (run.from_left) continue;
      const size_t begin = side.text.size();
      for (size_t i = 0; i < run.columns.size(); ++i) {
        const Value& v = values[plan.right_kept[run.columns[i]]];
        const size_t at = side.text.size();
        side.text.resize(at + value_json_bound(v) + 1);
        char* p = side.text.data() + at;
        if (i != 0) *p++ = ',';
        side.text.resize(static_cast<size_t>(write_value_json(p, v) - side.text.data()));
      }
      side.run_lengths.push_back(static_cast<uint32_t>(side.text.size() - begin));
    }
  };

  const auto probe_keys = [&]() -> std::optional<std::vector<Value>> {
    ProbeKeys keys(*plan.right);
    for (size_t i = 0; i < left.rows.size(); ++i) {
      const LeftRow& row = left.rows[i];
      if (row.key_kind != kNullKey && !keys.add(key_value(left, row))) return std::nullopt;
    }
    return keys.take();
  };
  return visit_projected_right_rows(db, select, plan, right_read, probe_keys, take);
}

// The output rows in order, after OFFSET and up to LIMIT: `row(left, right)` for each, with
// kNoRow as the right row of an unmatched row of a LEFT JOIN. Each driving row's key is looked up
// once (`ids`, by driving row: the key id plus one, 0 for none) while `resolve` is set.
template <typename RowFn>
void for_each_output_row(const LeftSide& left, const RightSide& right, bool left_join,
                         std::optional<uint64_t> limit, uint64_t offset, bool resolve,
                         ScratchList<uint32_t>& ids, RowFn&& row) {
  uint64_t skip = offset;
  uint64_t room = limit.value_or(std::numeric_limits<uint64_t>::max());
  if (room == 0) return;
  const auto emit = [&](size_t l, size_t r) {
    if (skip != 0) {
      --skip;
      return true;
    }
    row(l, r);
    return --room != 0;
  };
  for (size_t l = 0; l < left.rows.size(); ++l) {
    if (resolve) {
      const LeftRow& entry = left.rows[l];
      std::optional<size_t> id;
      if (entry.key_kind == kIntKey) {
        id = right.keys.find(Value::integer(entry.key));
      } else if (entry.key_kind == kOtherKey) {
        id = right.keys.find(left.other_keys[static_cast<size_t>(entry.key)]);
      }
      ids[l] = id ? static_cast<uint32_t>(*id + 1) : 0;
    }
    if (ids[l] == 0) {
      if (left_join && !emit(l, kNoRow)) return;
      continue;
    }
    for (size_t r = right.first[ids[l] - 1]; r != kNoRow; r = right.next[r]) {
      if (!emit(l, r)) return;
    }
  }
}

}  // namespace

Result<std::optional<QueryText>> write_projected_join_text(Database& db,
                                                           const Statement::SelectJoin& select,
                                                           FieldMask left_read,
                                                           FieldMask right_read) {
  const std::optional<ProjectedJoinPlan> found = plan_projected_join(db, select, nullptr);
  if (!found) return std::optional<QueryText>{};
  const ProjectedJoinPlan& plan = *found;
  const std::vector<Run> runs = runs_of(plan);
  size_t left_runs = 0;
  for (const Run& run : runs) left_runs += run.from_left ? 1 : 0;
  const size_t right_columns = plan.right_output.size();
  const size_t right_runs = runs.size() - left_runs;

  LeftSide left;
  {
    const auto table = db.tables.find(select.table);
    // Sized for every stored version at once (a span is only address space until written), so
    // a large scan does not leave a trail of smaller spans behind it.
    const uint64_t versions = table->second.row_versions;
    if (versions < (uint64_t{1} << 32)) {
      left.rows.reserve(versions);
      left.run_lengths.reserve(versions * left_runs);
      left.text.reserve(versions * kTextBytesPerLeftColumn * (plan.output.size() - right_columns));
    }
    ExclusiveUse use(db.storage_guard, "database storage");
    LeftWriter writer(plan, runs, left);
    ZQ_TRY(visit_located_rows(
        db.cache, table->second, db.blobs, select.before.value_or(db.clock),
        [&](const RecordFields* fields, std::vector<Value>* values) {
          writer.take(fields, values);
        },
        left_read));
  }
  if (left.rows.size() > std::numeric_limits<uint32_t>::max() - 1)
    return std::optional<QueryText>{};

  RightSide right;
  ZQ_TRY(read_right_side(db, select, plan, runs, left, right_read, right));
  if (right.next.size() > std::numeric_limits<uint32_t>::max() - 1) {
    return std::optional<QueryText>{};
  }

  // The text of each run of an unmatched row of a LEFT JOIN: its Nulls.
  std::vector<std::string> null_runs;
  for (const Run& run : runs) {
    if (run.from_left) continue;
    std::string nulls;
    for (size_t i = 0; i < run.columns.size(); ++i) nulls += i == 0 ? "null" : ",null";
    null_runs.push_back(std::move(nulls));
  }

  const bool left_join = select.joins.front().kind == JoinKind::Left;
  ScratchList<uint32_t> ids;
  ids.room(left.rows.size());
  ids.claim(left.rows.size());
  // A row's pieces: its runs in output order.
  const auto for_each_piece = [&](size_t l, size_t r, auto&& piece) {
    const char* left_text = left.text.data() + left.rows[l].text_begin;
    const uint32_t* left_lengths = left.run_lengths.data() + l * left_runs;
    const char* right_text = r == kNoRow ? nullptr : right.text.data() + right.text_begin[r];
    const uint32_t* right_lengths =
        r == kNoRow ? nullptr : right.run_lengths.data() + r * right_runs;
    size_t next_right = 0;
    for (const Run& run : runs) {
      if (run.from_left) {
        piece(left_text, *left_lengths);
        left_text += *left_lengths++;
      } else if (r == kNoRow) {
        const std::string& nulls = null_runs[next_right++];
        piece(nulls.data(), nulls.size());
      } else {
        piece(right_text, *right_lengths);
        right_text += *right_lengths++;
      }
    }
  };

  std::string head;
  const auto& names = std::get<SelectProjection::Columns>(select.projection.form).names;
  append_rows_result_head(names, head);
  size_t bytes = head.size() + 3;  // "[", "]" and "}"
  size_t rows = 0;
  const size_t separators = runs.size() + 1;  // "[", "]" and the commas between runs
  for_each_output_row(left, right, left_join, select.limit, select.offset, true, ids,
                      [&](size_t l, size_t r) {
                        ++rows;
                        bytes += separators;
                        for_each_piece(l, r, [&](const char*, size_t length) { bytes += length; });
                      });
  if (rows > 1) bytes += rows - 1;

  QueryText out;
  char* p;
  if (bytes + 1 >= kSpanTextBytes) {
    out.span = ScratchSpan(bytes + 1);
    p = out.span.data();
  } else {
    out.text.resize(bytes);
    p = out.text.data();
  }
  char* const start = p;
  std::memcpy(p, head.data(), head.size());
  p += head.size();
  *p++ = '[';
  bool first_row = true;
  for_each_output_row(left, right, left_join, select.limit, select.offset, false, ids,
                      [&](size_t l, size_t r) {
                        if (!first_row) *p++ = ',';
                        first_row = false;
                        *p++ = '[';
                        bool first_run = true;
                        for_each_piece(l, r, [&](const char* text, size_t length) {
                          if (!first_run) *p++ = ',';
                          first_run = false;
                          std::memcpy(p, text, length);
                          p += length;
                        });
                        *p++ = ']';
                      });
  *p++ = ']';
  *p++ = '}';
  if (!out.span.empty()) *p = '\0';
  ZQ_INVARIANT(static_cast<size_t>(p - start) == bytes, "joined text fills its measured size");
  return std::optional<QueryText>(std::move(out));
}

}  // namespace zq
