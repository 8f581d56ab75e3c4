// Fuzzes the row record decoder and the row page readers over arbitrary bytes: decoding must
// fail cleanly or succeed, never read outside its input. A page-sized input is also driven
// through the page mutators with whatever header it carries.
//
// The masked decode that projected scans use is checked against the full decode of the same
// body: the input's last bytes choose a field mask (the last byte's low four bits its length,
// the two bytes before it one bit per field). Where the full decode succeeds, the masked one
// must too, with every read field equal and every skipped field Null; and where RecordFields
// locates the body for a column count, the masked decode must give exactly that many fields,
// with the Ints it reads straight.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "storage/blob_store.h"
#include "storage/page_summary.h"
#include "storage/record.h"
#include "storage/record_fields.h"
#include "storage/row_page.h"

namespace {

const zq::BlobStore& fuzz_blob_store() {
  static const zq::BlobStore store = [] {
    zq::BlobStore s = zq::create_memory_blob_store();
    const uint8_t text[] = "a text that is longer than sixteen bytes";
    const uint8_t not_utf8[] = {0xFF, 0xFE, 0xFD};
    (void)s.put_blob(text);
    (void)s.put_blob(not_utf8);
    (void)s.put_blob({});
    return s;
  }();
  return store;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<uint8_t> mask_of(std::span<const uint8_t> input) {
  std::vector<uint8_t> mask;
  if (input.size() < 3) return mask;
  const size_t n = input.size();
  const unsigned bits = input[n - 3] | input[n - 2] << 8;
  mask.resize(input[n - 1] & 0x0F);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (bits >> i) & 1;
  return mask;
}

bool reads(const std::vector<uint8_t>& mask, size_t field) {
  return field >= mask.size() || mask[field] != 0;
}

void check_masked_decode(std::span<const uint8_t> body, const zq::BlobStore& blobs) {
  const std::vector<uint8_t> mask = mask_of(body);
  std::vector<zq::Value> full;
  std::vector<zq::Value> masked;
  const bool full_ok = zq::decode_row_record_into(body, blobs, full).has_value();
  const bool masked_ok = zq::decode_row_record_into(body, blobs, masked, mask).has_value();
  if (!masked_ok) check(masked.empty());
  if (full_ok) {
    check(masked_ok && masked.size() == full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      check(reads(mask, i) ? masked[i] == full[i] : masked[i].is_null());
    }
  }

  zq::RecordFields fields;
  const size_t columns = masked_ok ? masked.size() : body.empty() ? 0 : body[0] % 8;
  if (!fields.locate(body, mask, columns)) return;
  check(masked_ok && masked.size() == columns);
  for (size_t i = 0; i < columns; ++i) {
    int64_t v = 0;
    if (reads(mask, i) && fields.int_at(i, v)) check(masked[i].is_int() && masked[i].as_int() == v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const zq::BlobStore& blobs = fuzz_blob_store();

  if (auto values = zq::decode_row_record(input, blobs)) {
    check(values->size() <= size);
  }
  (void)zq::decode_stored_row(input, blobs);
  check_masked_decode(input, blobs);
  (void)zq::summarize_page(input);

  if (zq::check_row_page_header(input)) {
    std::vector<zq::Value> scratch;
    const uint16_t slots = static_cast<uint16_t>(input[9] | input[10] << 8);
    for (uint32_t slot = 0; slot <= slots; ++slot) {
      auto record = zq::read_slot_record(input, slot);
      if (!record) continue;
      check(record->data() >= data && record->data() + record->size() <= data + size);
      if (record->size() >= zq::kRowEnvelopeSize) {
        (void)zq::decode_row_record_into(record->subspan(zq::kRowEnvelopeSize), blobs, scratch);
      }
    }
  }

  if (size >= zq::kPageSize) {
    zq::Page page;
    std::memcpy(page.data(), data, zq::kPageSize);
    page[zq::kPageTypeOffset] = zq::kRowPageType;
    const uint32_t slot = size > zq::kPageSize ? data[zq::kPageSize] * 5u : 0;
    (void)zq::read_row_slot(page, slot);
    (void)zq::stamp_row_envelope(page, slot, 42);
    const size_t record_len = size - zq::kPageSize;
    (void)zq::insert_row_slot(page, input.subspan(zq::kPageSize, record_len));
    (void)zq::verify_page_checksum(1, page);
  }
  return 0;
}
