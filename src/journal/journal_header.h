// Header: the JSON payload of `.zq-log/active/header`, written when a journal is prepared and
// read back by recovery to check the saved manifest and to bound the undo images.
//
// Written compact, keys in this order: {"sequence":5,"before_tx":812,"page_count":40}. The
// reader requires all three keys, skips unknown keys, refuses a repeated key, also accepts the
// array form [sequence, before_tx, page_count] and allows only white space after the value;
// every failure is a Manifest error carrying the reader's message and position.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace zq {

struct Header {
  // The commit sequence the transaction receives: the log's head at BEGIN plus 1.
  uint64_t sequence = 0;
  // The manifest's clock at BEGIN.
  uint64_t before_tx = 0;
  // The manifest's page count at BEGIN: pages with smaller ids existed before the transaction.
  uint64_t page_count = 0;

  bool operator==(const Header&) const = default;
};

std::string serialize_journal_header(const Header& header);
Result<Header> read_journal_header(std::span<const uint8_t> json);

}  // namespace zq
