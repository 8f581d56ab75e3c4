/*
 * Turns a JsonError into display text or a Manifest DbError, and drops the position from both when
 * line is 0.
 */
#include "json/json_error.h"

namespace zq {

std::string JsonError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

DbError JsonError::to_db_error() const {
  if (!has_position()) return DbError::manifest(message);
  return DbError::manifest(message, line, column);
}

}  // namespace zq
