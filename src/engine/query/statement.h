// Statement: one parsed SQL statement, one of twenty kinds.
//
// The kind is chosen by the grammar from the source form alone; nothing about a database is
// consulted. A Statement owns all its data and holds no reference to the SQL text. Explain owns
// a SelectSimple or SelectJoin statement; no other kind nests a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/box.h"
#include "engine/query/predicate.h"
#include "engine/query/select.h"
#include "search/index_definition.h"
#include "storage/value.h"

namespace zq {

// The twenty kinds, in their fixed order (the index of Statement::Node).
enum class StatementKind : uint8_t {
  Explain,
  Begin,
  Commit,
  Rollback,
  CreateTable,
  CreateTableIfNotExists,
  CreateTableWithConstraints,
  InsertRow,
  InsertRows,
  InsertWithColumns,
  CreateRetrievalIndex,
  DropIndex,
  CreateIndex,
  SelectSimple,
  SelectJoin,
  UpdateSet,
  UpdateSetDefault,
  Delete,
  DropTable,
  DropTableIfExists,
};

// One column of a CREATE TABLE that carries constraints or types.
struct ColumnDefinition {
  std::string name;
  std::optional<Value> default_value;  // DEFAULT NULL gives a present Null
  bool unique = false;                 // UNIQUE or PRIMARY KEY
  bool not_null = false;               // NOT NULL or PRIMARY KEY
  bool operator==(const ColumnDefinition&) const = default;
};

struct Statement {
  struct Explain {
    Box<Statement> select;  // a SelectSimple or SelectJoin
    bool operator==(const Explain&) const = default;
  };
  struct Begin {
    bool operator==(const Begin&) const = default;
  };
  struct Commit {
    bool operator==(const Commit&) const = default;
  };
  struct Rollback {
    bool operator==(const Rollback&) const = default;
  };
  // CREATE TABLE without any type, DEFAULT or CHECK.
  struct CreateTable {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> unique_columns;    // UNIQUE or PRIMARY KEY, in column order
    std::vector<std::string> not_null_columns;  // NOT NULL or PRIMARY KEY, in column order
    bool operator==(const CreateTable&) const = default;
  };
  struct CreateTableIfNotExists : CreateTable {
    bool operator==(const CreateTableIfNotExists&) const = default;
  };
  struct CreateTableWithConstraints {
    std::string table;
    std::vector<ColumnDefinition> columns;
    std::vector<Predicate> checks;  // column-level and table-level, in written order
    bool if_not_exists = false;
    bool operator==(const CreateTableWithConstraints&) const = default;
  };
  struct InsertRow {
    std::string table;
    std::vector<Value> values;
    bool operator==(const InsertRow&) const = default;
  };
  struct InsertRows {
    std::string table;
    std::vector<std::vector<Value>> rows;  // two or more
    bool operator==(const InsertRows&) const = default;
  };
  // A column list, a DEFAULT item, or DEFAULT VALUES (an empty column list and one empty row).
  struct InsertWithColumns {
    std::string table;
    std::optional<std::vector<std::string>> columns;
    std::vector<std::vector<std::optional<Value>>> rows;  // an absent entry is DEFAULT
    bool operator==(const InsertWithColumns&) const = default;
  };
  struct CreateRetrievalIndex {
    RetrievalIndexDefinition definition;  // validated by the parser
    bool if_not_exists = false;
    bool operator==(const CreateRetrievalIndex&) const = default;
  };
  struct DropIndex {
    std::string name;
    bool if_exists = false;
    bool operator==(const DropIndex&) const = default;
  };
  // CREATE [UNIQUE] INDEX ON table (column): an unnamed one-column index.
  struct CreateIndex {
    std::string table;
    std::string column;
    bool unique = false;
    bool operator==(const CreateIndex&) const = default;
  };
  // A SELECT whose FROM table has no alias and which has no JOIN.
  struct SelectSimple : SelectQuery {
    bool operator==(const SelectSimple&) const = default;
  };
  // A SELECT whose FROM table has an alias, or with at least one JOIN.
  struct SelectJoin : SelectQuery {
    std::optional<std::string> alias;
    std::vector<JoinClause> joins;  // in source order; may be empty when alias is present
    bool operator==(const SelectJoin&) const = default;
  };
  struct UpdateSet {
    std::string table;
    std::string column;
    Value value;
    Predicate predicate;
    bool operator==(const UpdateSet&) const = default;
  };
  struct UpdateSetDefault {
    std::string table;
    std::string column;
    Predicate predicate;
    bool operator==(const UpdateSetDefault&) const = default;
  };
  struct Delete {
    std::string table;
    Predicate predicate;
    bool operator==(const Delete&) const = default;
  };
  struct DropTable {
    std::string table;
    bool operator==(const DropTable&) const = default;
  };
  struct DropTableIfExists : DropTable {
    bool operator==(const DropTableIfExists&) const = default;
  };

  using Node = std::variant<Explain, Begin, Commit, Rollback, CreateTable, CreateTableIfNotExists,
                            CreateTableWithConstraints, InsertRow, InsertRows, InsertWithColumns,
                            CreateRetrievalIndex, DropIndex, CreateIndex, SelectSimple, SelectJoin,
                            UpdateSet, UpdateSetDefault, Delete, DropTable, DropTableIfExists>;
  Node node;

  StatementKind kind() const { return static_cast<StatementKind>(node.index()); }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  bool operator==(const Statement&) const = default;
};

// "Explain", "Begin", ..., "DropTableIfExists".
const char* statement_kind_name(StatementKind kind);

}  // namespace zq
