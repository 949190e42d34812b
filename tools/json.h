// A small JSON reader and writer for hvtool's schemas, exports and imports. Strings are UTF-8;
// objects keep their members in the order they were read or added.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hv::tool {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;
  enum class Type { kNull, kBool, kInt, kFloat, kString, kArray, kObject };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool v) : value_(v) {}
  Json(int v) : value_(static_cast<int64_t>(v)) {}
  Json(int64_t v) : value_(v) {}
  Json(double v) : value_(v) {}
  Json(std::string v) : value_(std::move(v)) {}
  Json(const char* v) : value_(std::string(v)) {}
  Json(Array v) : value_(std::move(v)) {}
  Json(Object v) : value_(std::move(v)) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_number() const { return type() == Type::kInt || type() == Type::kFloat; }

  // Typed access; the wrong type raises JsonError naming what was expected.
  bool AsBool() const;
  int64_t AsInt() const;    // integral numbers only
  double AsDouble() const;  // any number
  const std::string& AsString() const;
  const Array& AsArray() const;
  const Object& AsObject() const;

  // Object members: nullptr when absent (or when this is not an object).
  const Json* Find(const std::string& key) const;
  // Appends a member (objects only; turns a null into an object).
  void Set(std::string key, Json value);

  // Compact text on one line.
  std::string Dump() const;
  // Parses one value; trailing non-blank text is an error. Errors name line and column.
  static Json Parse(const std::string& text);

 private:
  void DumpTo(std::string& out) const;
  std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> value_;
};

// Appends text as a JSON string literal (quotes and escapes included).
void AppendJsonString(std::string& out, const std::string& text);

}  // namespace hv::tool
