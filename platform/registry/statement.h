#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::hive {

struct Connection;

// A prepared statement of the connection's cache, reset (and its bindings cleared) when it
// goes out of scope. Every method throws DbError on failure.
class Statement {
 public:
  Statement(Connection& c, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, std::string_view text);
  Statement& bindBlob(int i, const void* data, int size);
  bool step();  // true when a row is ready
  int64_t integer(int col) const;
  std::string text(int col) const;  // bytes of a text or blob column
  int changes() const;
  int64_t lastInsertId() const;

 private:
  Connection& c_;
  sqlite3_stmt* s_;
};

}  // namespace platform::hive
