#include "db/result/result_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "json/json_writer.h"

namespace zq {

namespace {

// The decimal text of every byte value, for blob arrays.
struct ByteDigits {
  std::array<std::array<char, 3>, 256> text{};
  std::array<uint8_t, 256> length{};
};

constexpr ByteDigits make_byte_digits() {
  ByteDigits d;
  for (int v = 0; v < 256; ++v) {
    auto i = static_cast<size_t>(v);
    if (v >= 100) {
      d.text[i] = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                   static_cast<char>('0' + v % 10)};
      d.length[i] = 3;
    } else if (v >= 10) {
      d.text[i] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
      d.length[i] = 2;
    } else {
      d.text[i] = {static_cast<char>('0' + v), 0, 0};
      d.length[i] = 1;
    }
  }
  return d;
}
constexpr ByteDigits kByteDigits = make_byte_digits();

void write_u64_json(uint64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

// The most bytes a decimal's JSON string takes: sign, 33 integer digits, point, six fraction
// digits and two quotes, rounded up.
constexpr size_t kDecimalJsonBound = 48;

}  // namespace

size_t value_json_bound(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return 4;
    case ValueKind::Int:
      return 20;
    case ValueKind::Decimal:
      return kDecimalJsonBound;
    case ValueKind::Text:
      return json_string_bound(v.as_text().size());
    case ValueKind::Blob:
      return 2 + 4 * v.as_blob().size();
  }
  return 0;
}

char* write_value_json(char* p, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      std::memcpy(p, "null", 4);
      return p + 4;
    case ValueKind::Int:
      return std::to_chars(p, p + 20, v.as_int()).ptr;
    case ValueKind::Decimal: {
      std::string text;
      write_decimal_json(v.as_decimal(), text);
      std::memcpy(p, text.data(), text.size());
      return p + text.size();
    }
    case ValueKind::Text:
      return write_json_string(p, v.as_text());
    case ValueKind::Blob: {
      const std::span<const uint8_t> bytes = v.as_blob();
      *p++ = '[';
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) *p++ = ',';
        std::memcpy(p, kByteDigits.text[bytes[i]].data(), 3);
        p += kByteDigits.length[bytes[i]];
      }
      *p++ = ']';
      return p;
    }
  }
  return p;
}

namespace {

// The column names and the rows array written straight into the result string: each name and
// each row first makes room for its longest form (the string grows by doubling), then is written
// without a check per character; the string is cut to what was written at the end.
class RowsTextWriter {
 public:
  explicit RowsTextWriter(std::string& out) : out_(out), used_(out.size()) {}
  ~RowsTextWriter() { out_.resize(used_); }
  RowsTextWriter(const RowsTextWriter&) = delete;
  RowsTextWriter& operator=(const RowsTextWriter&) = delete;

  // Room for `bytes` more bytes at the end of what was written.
  char* room(size_t bytes) {
    if (bytes > out_.size() - used_) out_.resize(std::max(used_ + bytes, 2 * out_.size()));
    return out_.data() + used_;
  }
  void advance_to(const char* end) { used_ = static_cast<size_t>(end - out_.data()); }

  void put(char c) {
    *room(1) = c;
    ++used_;
  }

 private:
  std::string& out_;
  size_t used_;
};

// Initial size of a result text; the string grows by doubling from there.
constexpr size_t kResultInitialCapacity = 128;
// Bounds of the up-front reservation of a rows result; bigger results grow as they are written.
constexpr size_t kReserveRowsLimit = size_t{1} << 20;
constexpr size_t kMaxRecordColumnsGuess = size_t{1} << 16;
constexpr size_t kReserveBytesLimit = size_t{64} << 20;

}  // namespace

void write_decimal_json(i128 millionths, std::string& out) {
  out += '"';
  append_decimal(out, millionths);
  out += '"';
}

void write_blob_json(std::span<const uint8_t> bytes, std::string& out) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out.append(kByteDigits.text[bytes[i]].data(), kByteDigits.length[bytes[i]]);
  }
  out += ']';
}

void append_rows_result_head(std::span<const std::string> columns, std::string& out) {
  out += "{\"columns\":[";
  {
    RowsTextWriter text(out);
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& name = columns[i];
      char* p = text.room(json_string_bound(name.size()) + 1);
      if (i != 0) *p++ = ',';
      text.advance_to(write_json_string(p, name));
    }
  }
  out += "],\"rows\":";
}

void serialize_result_rows(const RowsResult& rows, std::string& out) {
  RowsTextWriter text(out);
  text.put('[');
  // The rows and values are read through local pointers: a store through the text's char
  // pointer could change any object the compiler cannot see is local.
  const std::vector<Value>* const row_list = rows.rows.data();
  const size_t row_count = rows.rows.size();
  for (size_t r = 0; r < row_count; ++r) {
    const Value* const values = row_list[r].data();
    const size_t width = row_list[r].size();
    // One room for the whole row: each value's longest form, the separators and brackets.
    size_t bound = width + 3;
    for (size_t c = 0; c < width; ++c) bound += value_json_bound(values[c]);
    char* p = text.room(bound);
    if (r != 0) *p++ = ',';
    *p++ = '[';
    for (size_t c = 0; c < width; ++c) {
      if (c != 0) *p++ = ',';
      p = write_value_json(p, values[c]);
    }
    *p++ = ']';
    text.advance_to(p);
  }
  text.put(']');
}

std::string serialize_query_result(const QueryResult& result) {
  std::string out;
  if (const auto* rows = std::get_if<RowsResult>(&result)) {
    // A guess of some eight bytes per value saves most of the regrowth copies.
    const size_t width = std::min<size_t>(rows->columns.size(), kMaxRecordColumnsGuess) + 1;
    const size_t guess = std::min<size_t>(rows->rows.size(), kReserveRowsLimit) * width * 8;
    out.reserve(kResultInitialCapacity + std::min(guess, kReserveBytesLimit));
    append_rows_result_head(rows->columns, out);
    serialize_result_rows(*rows, out);
    out += '}';
  } else if (const auto* mutated = std::get_if<MutatedResult>(&result)) {
    // No reservation: a count of up to three digits fits the string's inline buffer, so a
    // one-row write returns its report without an allocation here.
    out += "{\"mutated\":";
    write_u64_json(mutated->count, out);
    out += '}';
  } else {
    out += "{\"done\":true}";
  }
  return out;
}

std::string serialize_batch_report(uint64_t mutated) {
  return serialize_query_result(MutatedResult{mutated});
}

std::string serialize_dump_report(const SqlDumpReport& report) {
  JsonWriter w;
  w.begin_object();
  w.key("errors");
  w.begin_array();
  for (const std::string& e : report.errors) w.write_string(e);
  w.end_array();
  w.key("executed");
  w.write_u64(report.executed);
  w.key("skipped");
  w.begin_array();
  for (const std::string& s : report.skipped) w.write_string(s);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace zq
