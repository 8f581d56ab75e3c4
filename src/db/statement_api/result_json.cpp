/*
 * Turns query results and reports into JSON text. A rows result becomes an object with the column
 * names and an array of row arrays, a mutation becomes its count, and any other result becomes
 * {"done":true}. Values are written by kind: decimals as quoted text, blobs as arrays of byte
 * numbers taken from a digit table built at compile time. The batch report reuses the mutation
 * shape; the dump report is built with JsonWriter.
 */
#include "db/statement_api/result_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "json/json_writer.h"

namespace zq {

namespace {

// The decimal text of every byte value, for blob arrays.
struct ByteDigits {
  // The digits are not NUL-terminated: only the first length[i] characters of text[i] are ever
  // written.
  std::array<std::array<char, 3>, 256> text{};
  std::array<uint8_t, 256> length{};
};

// Each byte gets its digits most significant first, with unused places left zero: 7 gives '7' with
// length 1, 42 gives '4','2' with length 2, and 205 gives '2','0','5' with length 3.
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

void write_i64_json(int64_t v, std::string& out) {
  // 24 bytes hold the longest 64-bit value (20 characters for the lowest int64), so to_chars
  // always has room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

void write_u64_json(uint64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

// Every kind returns from its own case; a kind outside these would write nothing.
void write_value_json(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Int:
      write_i64_json(v.as_int(), out);
      return;
    case ValueKind::Decimal:
      write_decimal_json(v.as_decimal(), out);
      return;
    case ValueKind::Text:
      append_json_string(out, v.as_text());
      return;
    case ValueKind::Blob:
      write_blob_json(v.as_blob(), out);
      return;
  }
}

// Initial size of a result text; the string grows by doubling from there.
constexpr size_t kResultInitialCapacity = 128;
// Bounds of the up-front reservation of a rows result; bigger results grow as they are written.
constexpr size_t kReserveRowsLimit = size_t{1} << 20;
constexpr size_t kMaxRecordColumnsGuess = size_t{1} << 16;
constexpr size_t kReserveBytesLimit = size_t{64} << 20;

}  // namespace

// Written as a JSON string, not a number; the text between the quotes is append_decimal's for the
// millionths.
void write_decimal_json(i128 millionths, std::string& out) {
  out += '"';
  append_decimal(out, millionths);
  out += '"';
}

void write_blob_json(std::span<const uint8_t> bytes, std::string& out) {
  // An empty blob gives [] and the bytes {7, 255} give [7,255].
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out.append(kByteDigits.text[bytes[i]].data(), kByteDigits.length[bytes[i]]);
  }
  out += ']';
}

void serialize_result_rows(const RowsResult& rows, std::string& out) {
  out += '[';
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    if (r != 0) out += ',';
    out += '[';
    const std::vector<Value>& row = rows.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out += ',';
      write_value_json(row[c], out);
    }
    out += ']';
  }
  out += ']';
}

std::string serialize_query_result(const QueryResult& result) {
  std::string out;
  if (const auto* rows = std::get_if<RowsResult>(&result)) {
    // A guess of some eight bytes per value saves most of the regrowth copies.
    const size_t width = std::min<size_t>(rows->columns.size(), kMaxRecordColumnsGuess) + 1;
    const size_t guess = std::min<size_t>(rows->rows.size(), kReserveRowsLimit) * width * 8;
    out.reserve(kResultInitialCapacity + std::min(guess, kReserveBytesLimit));
    out += "{\"columns\":[";
    for (size_t i = 0; i < rows->columns.size(); ++i) {
      if (i != 0) out += ',';
      append_json_string(out, rows->columns[i]);
    }
    out += "],\"rows\":";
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

// Gives the same {"mutated":N} text as a statement's own mutation result.
std::string serialize_batch_report(uint64_t mutated) {
  return serialize_query_result(MutatedResult{mutated});
}

std::string serialize_dump_report(const SqlDumpReport& report) {
  // Keys come out in the order errors, executed, skipped.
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
