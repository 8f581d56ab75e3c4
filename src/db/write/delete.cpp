/*
 * Ends the rows a WHERE matches: write guards first, then one scan for the matches; a single match
 * is ended directly, several inside one transaction so they end together.
 */
#include "db/write/delete.h"

#include "db/access/table_scans.h"
#include "db/txn/write_guards.h"
#include "db/write/write_bodies.h"
#include "db/write/write_transactions.h"

namespace zq {

Result<uint64_t> delete_rows(Database& db, std::string_view table, const Predicate& where,
                             QueryBudget* budget) {
  ZQ_TRY(begin_mutation(db));
  ZQ_ASSIGN_OR_RETURN(const MatchList matched,
                      collect_matching_row_addresses(db, table, where, db.clock, budget));
  if (budget) ZQ_TRY(check_budget(*budget));
  // Zero or one match needs no transaction, and that call's result, the row count, is returned as
  // it stands.
  if (matched.size() < 2) return end_row_versions_maintaining_retrieval(db, table, matched);
  ZQ_TRY(run_statement_in_transaction(db, [&]() -> Status {
    return delete_matched_rows(db, table, matched).map([](uint64_t) {});
  }));
  return static_cast<uint64_t>(matched.size());
}

}  // namespace zq
