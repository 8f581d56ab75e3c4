// Grammar of the statements that define and remove tables and indexes: CREATE TABLE,
// CREATE [UNIQUE] INDEX ON (one column), CREATE INDEX ... USING FULLTEXT|VECTOR (a named
// retrieval index) and DROP TABLE / DROP INDEX.
//
// Nothing is looked up in the catalog here. Column types are read and dropped; the only trace
// a type leaves is the choice of statement kind. A named retrieval index is checked against
// the definition rules before the statement is returned.
#include <array>
#include <unordered_set>

#include "engine/query/grammar.h"
#include "engine/query/token.h"
#include "search/index_definition.h"

namespace zq {

namespace {

// True when the next token is any of `keywords`; consumes nothing.
bool peek_any_keyword(const Parser& p, std::initializer_list<std::string_view> keywords) {
  for (std::string_view k : keywords) {
    if (p.peek_keyword(k)) return true;
  }
  return false;
}

// The Int after `(` or `,` of a type: at least `min`, else `message` with the token.
Status expect_type_number(Parser& p, int64_t min, std::string_view message) {
  // Consumes the token whatever it is, so the error points at the offending token; e.g. VARCHAR(0)
  // fails with min 1, while DECIMAL(10,0) passes the scale check with min 0.
  ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
  if (t->kind == TokenKind::Int && t->integer >= min) return ok();
  return fail(p.error_at(t->position, std::string(message) + token_debug_text(*t)));
}

// Reads an optional column type and returns whether one was written. A non-Word token or a
// constraint keyword means no type, and nothing is consumed, so `a NOT NULL` stays untyped. Any
// Word is a type name; NATIONAL CHARACTER VARYING, CHARACTER VARYING and DOUBLE PRECISION are
// taken word by word, then an optional (size[, scale]) is checked and dropped.
Result<bool> parse_column_type(Parser& p) {
  const Token* t = p.peek();
  if (t == nullptr || t->kind != TokenKind::Word ||
      peek_any_keyword(p, {"not", "check", "unique", "primary", "default"})) {
    return false;
  }
  const Token& name = p.take();
  if (ascii_iequals(name.text, "national")) {
    if (p.peek_keyword("character")) {
      p.take();
      if (p.peek_keyword("varying")) p.take();
    }
  } else if (ascii_iequals(name.text, "character")) {
    if (p.peek_keyword("varying")) p.take();
  } else if (ascii_iequals(name.text, "double")) {
    if (p.peek_keyword("precision")) p.take();
  }
  if (p.peek_is(TokenKind::LParen)) {
    p.take();
    ZQ_TRY(expect_type_number(p, 1, "type size expects a positive integer, found "));
    if (p.peek_is(TokenKind::Comma)) {
      p.take();
      ZQ_TRY(expect_type_number(p, 0, "type scale expects a non-negative integer, found "));
    }
    ZQ_TRY(p.expect_token(TokenKind::RParen));
  }
  return true;
}

// One NULL, Str, Int or Dec literal, optionally inside a single pair of parentheses, e.g. DEFAULT
// (0). The token kind is checked before parse_literal, so any other form gets this message rather
// than the literal parser's.
Result<Value> parse_default_literal(Parser& p) {
  bool parenthesised = false;
  if (p.peek_is(TokenKind::LParen)) {
    p.take();
    parenthesised = true;
  }
  const Token* t = p.peek();
  if (t == nullptr || !(t->kind == TokenKind::Str || t->kind == TokenKind::Int ||
                        t->kind == TokenKind::Dec || p.peek_keyword("null"))) {
    return fail(p.error_here("DEFAULT supports only NULL, integer, decimal, and text literals"));
  }
  ZQ_ASSIGN_OR_RETURN(Value value, p.parse_literal());
  if (parenthesised) ZQ_TRY(p.expect_token(TokenKind::RParen));
  return value;
}

// The parentheses are required, and the predicate uses the WHERE grammar, so its terms and AND/OR
// count against the same node limit.
Result<Predicate> parse_check_constraint(Parser& p) {
  ZQ_TRY(p.expect_keyword("check"));
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  ZQ_ASSIGN_OR_RETURN(Predicate predicate, parse_predicate(p));
  ZQ_TRY(p.expect_token(TokenKind::RParen));
  return predicate;
}

// Reads [IF NOT EXISTS]; true when it was written.
Result<bool> parse_if_not_exists(Parser& p) {
  if (!p.peek_keyword("if")) return false;
  p.take();
  ZQ_TRY(p.expect_keyword("not"));
  ZQ_TRY(p.expect_keyword("exists"));
  return true;
}

// Reads [IF EXISTS]; true when it was written.
Result<bool> parse_if_exists(Parser& p) {
  if (!p.peek_keyword("if")) return false;
  p.take();
  ZQ_TRY(p.expect_keyword("exists"));
  return true;
}

// Filled while the table body is read: columns in declared order, with column-level and
// table-level CHECKs together in one list in reading order.
struct TableBody {
  std::vector<ColumnDefinition> columns;
  std::vector<Predicate> checks;
  bool needs_constraints_kind = false;  // a type, a DEFAULT or a CHECK was written
};

// One column definition: name, optional type, constraints in any order.
Status parse_column_definition(Parser& p, TableBody& body, std::unordered_set<std::string>& names) {
  // Saved before the name is consumed, so a duplicate is reported at the name itself; names are
  // compared exactly as expect_identifier returns them.
  const uint64_t name_position = p.current_position();
  ColumnDefinition column;
  ZQ_ASSIGN_OR_RETURN(column.name, p.expect_identifier());
  if (!names.insert(column.name).second) {
    return fail(p.error_at(name_position, "duplicate column declaration `" + column.name + "`"));
  }
  ZQ_ASSIGN_OR_RETURN(bool typed, parse_column_type(p));
  body.needs_constraints_kind = body.needs_constraints_kind || typed;
  bool primary_key = false;
  // Reads constraints in any order until a token that is not one. PRIMARY KEY and DEFAULT may each
  // appear once; a repeated UNIQUE or NOT NULL is accepted and only sets the flag again. PRIMARY
  // KEY also sets UNIQUE and NOT NULL.
  while (true) {
    if (p.peek_keyword("primary")) {
      const uint64_t primary_position = p.take().position;
      // KEY is required before the duplicate check, so PRIMARY PRIMARY fails on the missing KEY.
      ZQ_TRY(p.expect_keyword("key"));
      if (primary_key)
        return fail(p.error_at(primary_position, "duplicate PRIMARY KEY constraint"));
      primary_key = true;
      column.unique = true;
      column.not_null = true;
    } else if (p.peek_keyword("unique")) {
      p.take();
      column.unique = true;
    } else if (p.peek_keyword("not")) {
      p.take();
      ZQ_TRY(p.expect_keyword("null"));
      column.not_null = true;
    } else if (p.peek_keyword("default")) {
      const uint64_t default_position = p.take().position;
      if (column.default_value) {
        return fail(p.error_at(default_position, "duplicate DEFAULT constraint"));
      }
      ZQ_ASSIGN_OR_RETURN(column.default_value, parse_default_literal(p));
      body.needs_constraints_kind = true;
    } else if (p.peek_keyword("check")) {
      ZQ_ASSIGN_OR_RETURN(Predicate check, parse_check_constraint(p));
      body.checks.push_back(std::move(check));
      body.needs_constraints_kind = true;
    } else {
      break;
    }
  }
  body.columns.push_back(std::move(column));
  return ok();
}

// CREATE TABLE [IF NOT EXISTS] name (element, ...), where each element is a column definition or a
// table-level CHECK.
Result<Statement> parse_create_table(Parser& p) {
  ZQ_ASSIGN_OR_RETURN(bool if_not_exists, parse_if_not_exists(p));
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  TableBody body;
  std::unordered_set<std::string> names;
  while (true) {
    // Table constraints other than CHECK are refused at the start of an element, before any column
    // parse is tried.
    if (peek_any_keyword(p, {"foreign", "constraint", "unique", "primary"})) {
      const Token& word = *p.peek();
      return fail(p.error_at(word.position,
                             "unsupported table constraint `" + ascii_upper(word.text) + "`"));
    }
    if (p.peek_keyword("check")) {
      ZQ_ASSIGN_OR_RETURN(Predicate check, parse_check_constraint(p));
      body.checks.push_back(std::move(check));
      body.needs_constraints_kind = true;
    } else {
      ZQ_TRY(parse_column_definition(p, body, names));
    }
    // A Word after an element means the constraint loop stopped on a word it does not know, e.g.
    // `id INT REFERENCES u`. That gets a named error instead of the generic `,`/`)` one below.
    if (p.peek_is(TokenKind::Word)) {
      const Token& word = *p.peek();
      return fail(p.error_at(word.position, "unsupported column constraint or type modifier `" +
                                                ascii_upper(word.text) + "`"));
    }
    ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
    if (t->kind == TokenKind::Comma) continue;
    if (t->kind == TokenKind::RParen) break;
    return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
  }

  // Any type, DEFAULT or CHECK selects the constraints kind. Only a body of bare names with
  // UNIQUE, PRIMARY KEY or NOT NULL becomes the plain CreateTable.
  if (body.needs_constraints_kind) {
    return Statement{Statement::CreateTableWithConstraints{
        std::move(table), std::move(body.columns), std::move(body.checks), if_not_exists}};
  }
  Statement::CreateTable plain;
  plain.table = std::move(table);
  // The name is copied into the unique and not-null lists before it is moved into columns. E.g. (a
  // UNIQUE, b NOT NULL) gives columns [a, b], unique [a] and not_null [b], and a PRIMARY KEY
  // column lands in both lists.
  for (auto& column : body.columns) {
    if (column.unique) plain.unique_columns.push_back(column.name);
    if (column.not_null) plain.not_null_columns.push_back(column.name);
    plain.columns.push_back(std::move(column.name));
  }
  // For the plain kind, IF NOT EXISTS wraps the statement in its own kind instead of setting a
  // flag as CreateTableWithConstraints does.
  if (if_not_exists) return Statement{Statement::CreateTableIfNotExists{std::move(plain)}};
  return Statement{std::move(plain)};
}

// CREATE [UNIQUE] INDEX ON table (column): no index name and exactly one column.
Result<Statement> parse_one_column_index(Parser& p, bool unique) {
  ZQ_TRY(p.expect_keyword("on"));
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  ZQ_ASSIGN_OR_RETURN(std::string column, p.expect_identifier());
  ZQ_TRY(p.expect_token(TokenKind::RParen));
  return Statement{Statement::CreateIndex{std::move(table), std::move(column), unique}};
}

// CREATE INDEX [IF NOT EXISTS] name ON table USING FULLTEXT|VECTOR (columns)
//   WITH (option = literal, ...)
Result<Statement> parse_index_options(Parser& p) {
  // Position of the token after INDEX; every definition-level error below is reported here rather
  // than at the option at fault.
  const uint64_t q = p.current_position();
  ZQ_ASSIGN_OR_RETURN(bool if_not_exists, parse_if_not_exists(p));
  RetrievalIndexDefinition definition;
  ZQ_ASSIGN_OR_RETURN(definition.name, p.expect_identifier());
  ZQ_TRY(p.expect_keyword("on"));
  ZQ_ASSIGN_OR_RETURN(definition.table, p.expect_identifier());
  ZQ_TRY(p.expect_keyword("using"));

  const uint64_t kind_position = p.current_position();
  // The kind is read as an identifier and matched ignoring case.
  ZQ_ASSIGN_OR_RETURN(std::string kind, p.expect_identifier());
  const bool full_text = ascii_iequals(kind, "fulltext");
  if (!full_text && !ascii_iequals(kind, "vector")) {
    return fail(p.error_at(kind_position, "expected FULLTEXT or VECTOR index kind"));
  }

  ZQ_TRY(p.expect_token(TokenKind::LParen));
  std::vector<std::string> columns;
  while (true) {
    ZQ_ASSIGN_OR_RETURN(std::string column, p.expect_identifier());
    columns.push_back(std::move(column));
    ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
    if (t->kind == TokenKind::RParen) break;
    if (t->kind != TokenKind::Comma) {
      return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
    }
    // Checked after a comma and before the next column. A list of exactly kMaxRetrievalTextColumns
    // columns closes fine, while the comma that would start one more fails, reported at the token
    // after it.
    if (columns.size() == kMaxRetrievalTextColumns) {
      return fail(p.error_here("at most 16 retrieval columns"));
    }
  }

  ZQ_TRY(p.expect_keyword("with"));
  ZQ_TRY(p.expect_token(TokenKind::LParen));
  // options[i] holds the value for kOptions[i], and the named references below depend on that
  // order.
  static constexpr std::array<std::string_view, 3> kOptions = {"metric", "dimensions", "id_column"};
  std::array<std::optional<Value>, 3> options;
  while (true) {
    const uint64_t option_position = p.current_position();
    ZQ_ASSIGN_OR_RETURN(std::string name, p.expect_identifier());
    // Lowercased, so METRIC and metric name the same option.
    name = ascii_lower(name);
    size_t slot = 0;
    while (slot < kOptions.size() && kOptions[slot] != name) ++slot;
    if (slot == kOptions.size()) {
      return fail(p.error_at(option_position, "unknown retrieval option `" + name + "`"));
    }
    ZQ_TRY(p.expect_token(TokenKind::Eq));
    // The value is parsed before the duplicate check, so a malformed value in a repeated option
    // reports the literal's error first.
    ZQ_ASSIGN_OR_RETURN(Value value, p.parse_literal());
    if (options[slot]) {
      return fail(p.error_at(option_position, "duplicate retrieval option `" + name + "`"));
    }
    options[slot] = std::move(value);
    ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
    if (t->kind == TokenKind::Comma) continue;
    if (t->kind == TokenKind::RParen) break;
    return fail(p.error_at(t->position, "expected `,` or `)`, found " + token_debug_text(*t)));
  }
  std::optional<Value>& metric = options[0];
  std::optional<Value>& dimensions = options[1];
  std::optional<Value>& id_column = options[2];

  // id_column is required for both kinds and must be a text literal; an integer there fails too.
  if (!id_column || !id_column->is_text()) {
    return fail(p.error_at(q, "id_column must be an explicit string option"));
  }
  definition.id_column = std::move(id_column->mutable_text());
  if (full_text) {
    // FULLTEXT keeps every listed column and refuses the vector options.
    if (metric || dimensions) return fail(p.error_at(q, "FULLTEXT only accepts id_column"));
    definition.index.form = RetrievalIndexKind::FullText{std::move(columns)};
  } else {
    if (columns.size() != 1) return fail(p.error_at(q, "VECTOR requires exactly one column"));
    RetrievalIndexKind::Vector vector;
    vector.vector_column = std::move(columns[0]);
    // There is no default metric. A missing or non-text value fails, and the comparison is exact,
    // so 'COSINE' fails.
    if (metric && metric->is_text() && metric->as_text() == "cosine") {
      vector.metric = VectorMetric::Cosine;
    } else if (metric && metric->is_text() && metric->as_text() == "squared_euclidean") {
      vector.metric = VectorMetric::SquaredEuclidean;
    } else {
      return fail(p.error_at(q, "metric must be 'cosine' or 'squared_euclidean'"));
    }
    // dimensions must be an Int literal from 1 to kMaxVectorDimensions; 0, a decimal or a string
    // fails.
    if (!dimensions || !dimensions->is_int() || dimensions->as_int() < 1 ||
        dimensions->as_int() > static_cast<int64_t>(kMaxVectorDimensions)) {
      return fail(p.error_at(q, "dimensions must be an integer in 1–4096"));
    }
    vector.dimensions = static_cast<uint64_t>(dimensions->as_int());
    definition.index.form = std::move(vector);
  }
  // The shared definition rules run last, and their error is reported at the same position as the
  // checks above.
  if (auto valid = validate_retrieval_index_definition(definition); !valid) {
    return fail(p.error_at(q, format_error(valid.error())));
  }
  return Statement{Statement::CreateRetrievalIndex{std::move(definition), if_not_exists}};
}

}  // namespace

// INDEX followed directly by ON is the single-column index; INDEX followed by anything else,
// including IF NOT EXISTS, is a named retrieval index. UNIQUE must be followed by INDEX, and
// UNIQUE INDEX only takes the single-column form.
Result<Statement> parse_create(Parser& p) {
  ZQ_ASSIGN_OR_RETURN(Token * t, p.next_token());
  if (t->kind == TokenKind::Word) {
    if (ascii_iequals(t->text, "index")) {
      if (p.peek_keyword("on")) return parse_one_column_index(p, false);
      return parse_index_options(p);
    }
    if (ascii_iequals(t->text, "unique")) {
      ZQ_TRY(p.expect_keyword("index"));
      return parse_one_column_index(p, true);
    }
    if (ascii_iequals(t->text, "table")) return parse_create_table(p);
  }
  return fail(p.error_at(t->position,
                         "expected TABLE or INDEX after CREATE, found " + token_debug_text(*t)));
}

// DROP INDEX carries IF EXISTS as a flag, while DROP TABLE with IF EXISTS becomes its own
// statement kind. Anything other than INDEX must be TABLE.
Result<Statement> parse_drop(Parser& p) {
  if (p.peek_keyword("index")) {
    p.take();
    ZQ_ASSIGN_OR_RETURN(bool if_exists, parse_if_exists(p));
    ZQ_ASSIGN_OR_RETURN(std::string name, p.expect_identifier());
    return Statement{Statement::DropIndex{std::move(name), if_exists}};
  }
  ZQ_TRY(p.expect_keyword("table"));
  ZQ_ASSIGN_OR_RETURN(bool if_exists, parse_if_exists(p));
  ZQ_ASSIGN_OR_RETURN(std::string table, p.expect_identifier());
  if (if_exists) return Statement{Statement::DropTableIfExists{{std::move(table)}}};
  return Statement{Statement::DropTable{std::move(table)}};
}

}  // namespace zq
