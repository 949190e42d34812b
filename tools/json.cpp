/*
 * Reads JSON text into Json values and writes them back as compact text. Parser walks the text by
 * recursive descent with one position, and any error throws JsonError giving the line and column.
 * The As* accessors check the stored type and throw JsonError naming the expected and found type.
 * Objects are ordered lists of key-value pairs: Set appends, Find returns the first match, and
 * Dump writes members in insertion order.
 */
#include "tools/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hv::tool {
namespace {

// Holds a reference to the text, not a copy, so it must not outlive the string. Parse builds and
// uses it within one expression.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  Json ParseDocument() {
    Json v = ParseValue(0);
    SkipBlanks();
    if (pos_ != text_.size()) Fail("unexpected text after the value");
    return v;
  }

 private:
  // Each object or array level adds one to the depth. 201 nested empty arrays parse (the innermost
  // at depth 200), while 202 fail, so deep input stops with an error rather than recursing without
  // limit.
  static constexpr int kMaxDepth = 200;

  [[noreturn]] void Fail(const std::string& what) const {
    int line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw JsonError("JSON error at line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": " + what);
  }

  // strchr also matches the string's terminating '\0', so the second test keeps NUL bytes from
  // being skipped as blanks.
  void SkipBlanks() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr &&
           text_[pos_] != '\0') {
      ++pos_;
    }
  }

  // compare clamps at the end of the text, so a keyword cut short there simply fails to match.
  bool Consume(const char* word) {
    const size_t n = std::strlen(word);
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  Json ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("nesting too deep");
    SkipBlanks();
    if (pos_ >= text_.size()) Fail("unexpected end of text");
    const char c = text_[pos_];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') return Json(ParseString());
    // Keywords are matched as prefixes. In "[truex]" the 'x' is caught afterwards by ParseArray's
    // "expected ',' or ']'".
    if (Consume("true")) return Json(true);
    if (Consume("false")) return Json(false);
    if (Consume("null")) return Json();
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    Fail(std::string("unexpected character '") + c + "'");
  }

  Json ParseObject(int depth) {
    ++pos_;
    Json::Object members;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return Json(std::move(members));
    }
    while (true) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a member name");
      std::string key = ParseString();
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') Fail("expected ':'");
      ++pos_;
      // Members keep their order, and duplicate keys are all kept. Find returns the first one.
      members.emplace_back(std::move(key), ParseValue(depth + 1));
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return Json(std::move(members));
      }
      Fail("expected ',' or '}'");
    }
  }

  Json ParseArray(int depth) {
    ++pos_;
    Json::Array items;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return Json(std::move(items));
    }
    while (true) {
      items.push_back(ParseValue(depth + 1));
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return Json(std::move(items));
      }
      Fail("expected ',' or ']'");
    }
  }

  // Reads exactly four hex digits of either case; "00e9" gives 0xE9.
  unsigned ParseHex4() {
    if (pos_ + 4 > text_.size()) Fail("bad \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  // Writes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 becomes 0xC3 (0xC0 | 233>>6)
  // followed by 0xA9 (0x80 | 233&0x3F).
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string ParseString() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw control bytes are refused. Bytes of 0x80 and above are copied unchanged, so UTF-8 in
      // the input passes through without validation.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = ParseHex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (!Consume("\\u")) Fail("lone surrogate");
            const unsigned low = ParseHex4();
            if (low < 0xDC00 || low >= 0xE000) Fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Fail("lone surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  // Accepts an optional '-', digits, an optional fraction and an optional exponent. Leading zeros
  // such as "007" are allowed, while a lone "-" or "1." fails as a bad number.
  Json ParseNumber() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    bool integral = true;
    auto digits = [&] {
      const size_t s = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == s) Fail("bad number");
    };
    digits();
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      digits();
    }
    const std::string number = text_.substr(start, pos_ - start);
    if (integral) {
      // strtoll sets errno only on failure, so it is cleared first. An integer beyond int64 range,
      // such as 9223372036854775808, sets ERANGE and is read as a double instead.
      errno = 0;
      const long long v = std::strtoll(number.c_str(), nullptr, 10);
      if (errno == 0) return Json(static_cast<int64_t>(v));
    }
    const double d = std::strtod(number.c_str(), nullptr);
    // Values too large for a double, such as 1e999, fail instead of becoming infinity.
    if (!std::isfinite(d)) Fail("number out of range");
    return Json(d);
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// Integers and floats both read "a number" in messages.
const char* TypeName(Json::Type t) {
  switch (t) {
    case Json::Type::kNull: return "null";
    case Json::Type::kBool: return "a boolean";
    case Json::Type::kInt:
    case Json::Type::kFloat: return "a number";
    case Json::Type::kString: return "a string";
    case Json::Type::kArray: return "an array";
    case Json::Type::kObject: return "an object";
  }
  return "a value";
}

[[noreturn]] void WrongType(Json::Type have, const char* want) {
  throw JsonError(std::string("expected ") + want + ", found " + TypeName(have));
}

}  // namespace

bool Json::AsBool() const {
  if (type() != Type::kBool) WrongType(type(), "a boolean");
  return std::get<bool>(value_);
}

int64_t Json::AsInt() const {
  if (type() == Type::kInt) return std::get<int64_t>(value_);
  if (type() == Type::kFloat) {
    const double d = std::get<double>(value_);
    // A float is accepted only when it is whole and below 9.2e18 in size, which keeps the cast
    // inside int64 range. 3.0 gives 3, while 3.5 is an error.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  WrongType(type(), "an integer");
}

double Json::AsDouble() const {
  if (type() == Type::kInt) return static_cast<double>(std::get<int64_t>(value_));
  if (type() == Type::kFloat) return std::get<double>(value_);
  WrongType(type(), "a number");
}

const std::string& Json::AsString() const {
  if (type() != Type::kString) WrongType(type(), "a string");
  return std::get<std::string>(value_);
}

const Json::Array& Json::AsArray() const {
  if (type() != Type::kArray) WrongType(type(), "an array");
  return std::get<Array>(value_);
}

const Json::Object& Json::AsObject() const {
  if (type() != Type::kObject) WrongType(type(), "an object");
  return std::get<Object>(value_);
}

// Returns null for anything that is not an object, so callers can probe optional keys, as Create
// does. The search is linear.
const Json* Json::Find(const std::string& key) const {
  if (type() != Type::kObject) return nullptr;
  for (const auto& [k, v] : std::get<Object>(value_)) {
    if (k == key) return &v;
  }
  return nullptr;
}

// A null value turns into an empty object first, so a default-constructed Json can be filled
// member by member. An existing key is not replaced; a second entry is appended.
void Json::Set(std::string key, Json value) {
  if (is_null()) value_ = Object{};
  if (type() != Type::kObject) WrongType(type(), "an object");
  std::get<Object>(value_).emplace_back(std::move(key), std::move(value));
}

void AppendJsonString(std::string& out, const std::string& text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void Json::DumpTo(std::string& out) const {
  switch (type()) {
    case Type::kNull: out += "null"; break;
    case Type::kBool: out += std::get<bool>(value_) ? "true" : "false"; break;
    case Type::kInt: out += std::to_string(std::get<int64_t>(value_)); break;
    case Type::kFloat: {
      char buf[40];
      const double d = std::get<double>(value_);
      // The shortest form that reads back to the same double.
      for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      out += buf;
      // Adds ".0" when %g printed something that looks like an integer, so 2.0 dumps as "2.0" and
      // reads back as a float. The 'n' in the set keeps the "inf" and "nan" forms of %g from
      // getting the suffix.
      if (std::strpbrk(buf, ".eEn") == nullptr) out += ".0";
      break;
    }
    case Type::kString: AppendJsonString(out, std::get<std::string>(value_)); break;
    case Type::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Json& v : std::get<Array>(value_)) {
        if (!first) out.push_back(',');
        first = false;
        v.DumpTo(out);
      }
      out.push_back(']');
      break;
    }
    case Type::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : std::get<Object>(value_)) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, k);
        out.push_back(':');
        v.DumpTo(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

// Throws JsonError for malformed text or for anything after the first value except blanks.
Json Json::Parse(const std::string& text) { return Parser(text).ParseDocument(); }

}  // namespace hv::tool
