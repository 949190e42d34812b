/*
 * Compiles a filter text into a tree and tests records against it. Tokenize splits the text, and
 * Parser builds OR, AND, NOT, comparison and null-test nodes by recursive descent, with OR binding
 * loosest. The constructor runs both, so syntax errors surface there. Bind then resolves field
 * names, moves any field to the left of a comparison, picks its domain and converts literals once.
 * Matches runs an Evaluator that reads field values through the caller's reader for each record.
 * Errors found here go through SyntaxError with a 1-based position.
 */
#include "database/filter_expression.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "database/format.h"
#include "dataset/dataset.h"
#include "dataset/db_error.h"
#include "platform/collation.h"
#include "platform/text.h"

namespace hv::vault {
namespace {

// Deeper nesting of parentheses and NOT is refused: the parser and the evaluator recurse once
// per level, and a filter text comes from outside.
constexpr int kMaxDepth = 200;
constexpr int64_t kMsPerDay = 86400000;

// Builds the message around the 1-based position and raises it through DatabaseError.
[[noreturn]] void SyntaxError(size_t position, const std::string& detail) {
  DatabaseError("Invalid filter expression at position " + std::to_string(position) + ": " +
                detail + ".");
}

// --- Tokens

enum class Tok {
  kEnd, kName, kString, kNumber, kLParen, kRParen,
  kEq, kNe, kLt, kGt, kLe, kGe,
  kAnd, kOr, kNot, kIs, kNull, kTrue, kFalse,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string value;  // a name, the characters of a string, the digits of a number
  std::string source;  // as written, for messages
  size_t position = 0;  // 1-based
};

// Bytes from 0x80 up count as name characters, so a name with non-ASCII characters needs no
// brackets.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

// Keywords match in any letter case, so a field called and or null must be written in brackets,
// which always give a name.
Tok KeywordOf(const std::string& word) {
  static constexpr std::pair<const char*, Tok> kKeywords[] = {
      {"AND", Tok::kAnd}, {"OR", Tok::kOr},     {"NOT", Tok::kNot},    {"IS", Tok::kIs},
      {"NULL", Tok::kNull}, {"TRUE", Tok::kTrue}, {"FALSE", Tok::kFalse}};
  for (const auto& [text, tok] : kKeywords) {
    if (EqualIgnoringAsciiCase(word, text)) return tok;
  }
  return Tok::kName;
}

// The result always ends with one kEnd token positioned one past the last character; Parser uses
// it as a sentinel.
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> out;
  size_t i = 0;
  // Past the end this yields zero, which none of the tests below accepts, so lookahead needs no
  // bounds checks.
  auto at = [&](size_t k) -> unsigned char { return k < text.size() ? text[k] : '\0'; };
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n')) {
      ++i;
    }
    Token t;
    t.position = i + 1;
    const size_t start = i;
    if (i >= text.size()) {
      t.source = "end of text";
      out.push_back(t);
      return out;
    }
    const unsigned char c = at(i);
    if (IsNameStart(c)) {
      while (IsNameChar(at(i))) ++i;
      t.value = text.substr(start, i - start);
      t.kind = KeywordOf(t.value);
    } else if (c == '[') {
      // A bracketed name runs to the first ']' and may hold spaces or any character but ']'.
      const size_t close = text.find(']', i + 1);
      if (close == std::string::npos) SyntaxError(t.position, "']' missing after the field name");
      t.value = text.substr(i + 1, close - i - 1);
      if (t.value.empty()) SyntaxError(t.position, "field name missing between '[' and ']'");
      t.kind = Tok::kName;
      i = close + 1;
    } else if (c == '\'') {
      ++i;
      while (true) {
        if (i >= text.size()) SyntaxError(t.position, "text value not terminated");
        // Two quotes in a row stand for one: 'O''Brien' gives O'Brien.
        if (text[i] == '\'') {
          if (at(i + 1) != '\'') break;
          ++i;
        }
        t.value += text[i++];
      }
      ++i;
      t.kind = Tok::kString;
    } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') &&
                              (IsDigit(at(i + 1)) || (at(i + 1) == '.' && IsDigit(at(i + 2)))))) {
      if (c == '-' || c == '+') ++i;
      while (IsDigit(at(i))) ++i;
      if (at(i) == '.') {
        ++i;
        while (IsDigit(at(i))) ++i;
      }
      // An exponent needs a digit after its optional sign: 1e and 1e+ are refused.
      if (at(i) == 'e' || at(i) == 'E') {
        size_t k = i + 1;
        if (at(k) == '-' || at(k) == '+') ++k;
        if (!IsDigit(at(k))) SyntaxError(k + 1, "digits expected in the exponent");
        while (IsDigit(at(k))) ++k;
        i = k;
      }
      // A number may not run straight into a name: 12ab is refused rather than split into two
      // tokens.
      if (IsNameChar(at(i))) SyntaxError(i + 1, "unexpected character '" + text.substr(i, 1) + "'");
      t.value = text.substr(start, i - start);
      t.kind = Tok::kNumber;
    } else {
      struct Symbol { const char* text; Tok kind; };
      // Two-character operators are tried before their one-character prefixes, so <= is not read
      // as < then =.
      static constexpr Symbol kSymbols[] = {{"<>", Tok::kNe}, {"<=", Tok::kLe}, {">=", Tok::kGe},
                                            {"=", Tok::kEq},  {"<", Tok::kLt},  {">", Tok::kGt},
                                            {"(", Tok::kLParen}, {")", Tok::kRParen}};
      bool matched = false;
      for (const Symbol& s : kSymbols) {
        if (text.compare(i, std::char_traits<char>::length(s.text), s.text) == 0) {
          t.kind = s.kind;
          i += std::char_traits<char>::length(s.text);
          matched = true;
          break;
        }
      }
      if (!matched) SyntaxError(t.position, "unexpected character '" + text.substr(i, 1) + "'");
    }
    t.source = "'" + text.substr(start, i - start) + "'";
    out.push_back(std::move(t));
  }
}

// --- Values

enum class Op { kEq, kNe, kLt, kGt, kLe, kGe };

// The kind of comparison a pair of operands gets, from the field(s) involved.
enum class Domain { kText, kNumber, kDateTime, kBoolean };

// One side of a comparison in its domain. Numbers keep an exact integer when they have one;
// date-times and Booleans are integers (milliseconds since 30 December 1899, 0 or 1).
struct Scalar {
  bool null = true;
  bool is_int = false;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

// Sets d as well as i, so when the other side is a float the comparison can fall back to doubles.
Scalar IntScalar(int64_t v) {
  Scalar r;
  r.null = false;
  r.is_int = true;
  r.i = v;
  r.d = static_cast<double>(v);
  return r;
}

Scalar FloatScalar(double v) {
  Scalar r;
  r.null = false;
  r.d = v;
  return r;
}

Scalar TextScalar(std::string v) {
  Scalar r;
  r.null = false;
  r.s = std::move(v);
  return r;
}

// Rounds to whole milliseconds: 1.5 days becomes 129600000.
Scalar DateTimeScalar(TDateTime v) { return IntScalar(std::llround(v.days * kMsPerDay)); }

Domain DomainOfField(const TableSchema& schema, int field) {
  if (field == kFieldRowId) return Domain::kNumber;
  switch (schema.Fields()[static_cast<size_t>(field)].type) {
    case kFtSmallint: case kFtInteger: case kFtWord: case kFtLargeint: case kFtAutoInc:
    case kFtFloat: case kFtCurrency:
      return Domain::kNumber;
    case kFtDate: case kFtTime: case kFtDateTime:
      return Domain::kDateTime;
    case kFtBoolean:
      return Domain::kBoolean;
    default:
      return Domain::kText;  // strings, BLOBs, bytes
  }
}

// A field's value in a domain (only pairs that Bind accepts arrive here).
Scalar FieldScalar(const Variant& v, Domain domain) {
  if (v.IsNull()) return Scalar{};
  switch (domain) {
    case Domain::kText: return TextScalar(v.AsString());
    case Domain::kNumber:
      // An integer Variant keeps its exact value, so ftLargeint values too large for a double's
      // precision still compare exactly.
      if (v.kind() == Variant::Kind::kInt) return IntScalar(v.AsInt());
      return FloatScalar(v.AsFloat());
    case Domain::kDateTime: return DateTimeScalar(v.AsDateTime());
    case Domain::kBoolean: return IntScalar(v.AsBool() ? 1 : 0);
  }
  return Scalar{};
}

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool Holds(Op op, int c) {
  switch (op) {
    case Op::kEq: return c == 0;
    case Op::kNe: return c != 0;
    case Op::kLt: return c < 0;
    case Op::kGt: return c > 0;
    case Op::kLe: return c <= 0;
    case Op::kGe: return c >= 0;
  }
  return false;
}

// Used when the sides of a comparison swap: 5 < x becomes x > 5, while = and <> stay as they are.
Op Mirrored(Op op) {
  switch (op) {
    case Op::kLt: return Op::kGt;
    case Op::kGt: return Op::kLt;
    case Op::kLe: return Op::kGe;
    case Op::kGe: return Op::kLe;
    default: return op;
  }
}

// text holds the field name or the literal as written, and position points at it for messages.
struct Operand {
  enum class Kind { kField, kString, kNumber, kTrue, kFalse, kNull };
  Kind kind = Kind::kNull;
  std::string text;
  size_t position = 0;
  int field = kFieldUnknown;  // kField, once bound
  Scalar value;               // the others, once bound
};

}  // namespace

// Which members matter depends on kind, as marked; Binder fills in domain, partial and the
// operands' bound values.
struct FilterExpression::Node {
  enum class Kind { kOr, kAnd, kNot, kCompare, kIsNull };
  Kind kind = Kind::kCompare;
  std::vector<std::unique_ptr<Node>> children;  // kOr, kAnd, kNot
  Operand left;                                 // kCompare, kIsNull
  Operand right;                                // kCompare
  Op op = Op::kEq;
  bool negated = false;  // IS NOT NULL
  Domain domain = Domain::kText;
  bool partial = false;  // right is a text prefix ('*' removed)
};

namespace {

using Node = FilterExpression::Node;

// One method per precedence level: Expression for OR, Conjunction for AND, Negation for NOT, and
// Primary for parentheses and single comparisons.
class Parser {
 public:
  explicit Parser(const std::string& text) : tokens_(Tokenize(text)) {}

  std::unique_ptr<Node> Parse() {
    // A blank text gives no tree, which Matches treats as matching every record.
    if (Peek().kind == Tok::kEnd) return nullptr;
    std::unique_ptr<Node> root = Expression(0);
    if (Peek().kind != Tok::kEnd) Unexpected("AND, OR or the end of the text expected");
    return root;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  // Never moves past the last token, the kEnd sentinel, so Peek stays valid however far parsing
  // goes.
  const Token& Take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  [[noreturn]] void Unexpected(const std::string& expected) const {
    SyntaxError(Peek().position, expected + ", found " + Peek().source);
  }
  void CheckDepth(int depth) const {
    if (depth > kMaxDepth) SyntaxError(Peek().position, "expression nested too deeply");
  }

  // Gathers a OR b OR c into one node with three children instead of nesting, and returns a lone
  // part unwrapped, so a long chain adds no depth.
  std::unique_ptr<Node> Chain(Node::Kind kind, Tok separator, int depth,
                              std::unique_ptr<Node> (Parser::*part)(int)) {
    std::unique_ptr<Node> first = (this->*part)(depth);
    if (Peek().kind != separator) return first;
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->children.push_back(std::move(first));
    while (Peek().kind == separator) {
      Take();
      node->children.push_back((this->*part)(depth));
    }
    return node;
  }

  std::unique_ptr<Node> Expression(int depth) {
    return Chain(Node::Kind::kOr, Tok::kOr, depth, &Parser::Conjunction);
  }

  std::unique_ptr<Node> Conjunction(int depth) {
    return Chain(Node::Kind::kAnd, Tok::kAnd, depth, &Parser::Negation);
  }

  std::unique_ptr<Node> Negation(int depth) {
    if (Peek().kind != Tok::kNot) return Primary(depth);
    Take();
    // Each NOT counts as a level, because Negation calls itself once per NOT.
    CheckDepth(depth + 1);
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kNot;
    node->children.push_back(Negation(depth + 1));
    return node;
  }

  std::unique_ptr<Node> Primary(int depth) {
    if (Peek().kind == Tok::kLParen) {
      Take();
      // Each parenthesis counts as a level, because Expression is entered again.
      CheckDepth(depth + 1);
      std::unique_ptr<Node> inner = Expression(depth + 1);
      if (Peek().kind != Tok::kRParen) Unexpected("')' expected");
      Take();
      return inner;
    }
    auto node = std::make_unique<Node>();
    node->left = ParseOperand();
    // IS [NOT] NULL makes a null-test node whose left side may be a field or a literal.
    if (Peek().kind == Tok::kIs) {
      Take();
      node->kind = Node::Kind::kIsNull;
      if (Peek().kind == Tok::kNot) {
        Take();
        node->negated = true;
      }
      if (Peek().kind != Tok::kNull) Unexpected("NULL expected");
      Take();
      return node;
    }
    static constexpr std::pair<Tok, Op> kOps[] = {{Tok::kEq, Op::kEq}, {Tok::kNe, Op::kNe},
                                                  {Tok::kLt, Op::kLt}, {Tok::kGt, Op::kGt},
                                                  {Tok::kLe, Op::kLe}, {Tok::kGe, Op::kGe}};
    bool found = false;
    for (const auto& [tok, op] : kOps) {
      if (Peek().kind == tok) {
        node->op = op;
        found = true;
      }
    }
    // A comparison takes exactly one operator, so in a = b = c the parse stops after a = b and
    // Parse reports the second '='.
    if (!found) Unexpected("comparison operator or IS expected");
    const size_t op_position = Take().position;
    node->right = ParseOperand();
    // "x = NULL" and "x <> NULL" test for a missing value.
    const bool left_null = node->left.kind == Operand::Kind::kNull;
    const bool right_null = node->right.kind == Operand::Kind::kNull;
    // Comparing with NULL becomes a null test: x <> NULL means x IS NOT NULL, and NULL = x moves x
    // to the left. NULL = NULL keeps a NULL literal on the left, which tests as null.
    if (left_null || right_null) {
      if (node->op != Op::kEq && node->op != Op::kNe) {
        SyntaxError(op_position, "NULL can only be compared with = or <>");
      }
      node->kind = Node::Kind::kIsNull;
      node->negated = node->op == Op::kNe;
      if (left_null) node->left = std::move(node->right);
    }
    return node;
  }

  Operand ParseOperand() {
    static constexpr std::pair<Tok, Operand::Kind> kKinds[] = {
        {Tok::kName, Operand::Kind::kField}, {Tok::kString, Operand::Kind::kString},
        {Tok::kNumber, Operand::Kind::kNumber}, {Tok::kTrue, Operand::Kind::kTrue},
        {Tok::kFalse, Operand::Kind::kFalse}, {Tok::kNull, Operand::Kind::kNull}};
    for (const auto& [tok, kind] : kKinds) {
      if (Peek().kind != tok) continue;
      const Token& t = Take();
      Operand o;
      o.kind = kind;
      o.text = t.value;
      o.position = t.position;
      return o;
    }
    // Unexpected does not return, so the function needs no final return.
    Unexpected("field name or value expected");
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

[[noreturn]] void ValueError(const Operand& value, const std::string& field_name) {
  SyntaxError(value.position, "'" + value.text + "' is not a valid value for field '" +
                                  field_name + "'");
}

// A literal converted to the domain of the field it meets. The dataset layer's text conversions
// raise EDatabaseError for text that does not convert; that becomes this expression's error.
Scalar LiteralScalar(const Operand& o, Domain domain, const std::string& field_name) {
  using K = Operand::Kind;
  try {
    switch (domain) {
      case Domain::kText:
        if (o.kind == K::kTrue) return TextScalar("True");
        if (o.kind == K::kFalse) return TextScalar("False");
        return TextScalar(o.text);
      case Domain::kNumber:
        // TRUE and FALSE are not numbers here; they fall through to ValueError.
        if (o.kind == K::kTrue || o.kind == K::kFalse) break;
        // Text without a dot or exponent is tried as an exact integer first. A value strtoll
        // cannot hold sets errno, and trailing characters leave end short; both fall back to
        // TextToFloat.
        if (o.text.find_first_of(".eE") == std::string::npos) {
          errno = 0;
          char* end = nullptr;
          const long long v = std::strtoll(o.text.c_str(), &end, 10);
          if (!o.text.empty() && *end == '\0' && errno == 0) return IntScalar(v);
        }
        return FloatScalar(TextToFloat(o.text));
      case Domain::kDateTime:
        // A number meets a date as a TDateTime day count, and a string goes through
        // TextToDateTime; other kinds are refused.
        if (o.kind == K::kNumber) return DateTimeScalar(TDateTime{TextToFloat(o.text)});
        if (o.kind == K::kString) return DateTimeScalar(TextToDateTime(o.text));
        break;
      case Domain::kBoolean:
        if (o.kind == K::kTrue || o.kind == K::kFalse) return IntScalar(o.kind == K::kTrue);
        // Any non-zero number is true, and text goes through TextToBool.
        if (o.kind == K::kNumber) return IntScalar(TextToFloat(o.text) != 0);
        return IntScalar(TextToBool(o.text));
    }
  } catch (const EDatabaseError&) {
  }
  // Reached after a refused kind or a caught conversion error, so each bad literal is reported
  // with its text and the field's name.
  ValueError(o, field_name);
}

// A comparison of two values: numbers, TRUE and FALSE compare as such, all else as text.
Domain LiteralDomain(const Operand& a, const Operand& b) {
  using K = Operand::Kind;
  // Only two literals get here: 1 = 1.0 compares as numbers, while a number against a quoted value
  // compares as text.
  if (a.kind == K::kNumber && b.kind == K::kNumber) return Domain::kNumber;
  const bool a_bool = a.kind == K::kTrue || a.kind == K::kFalse;
  const bool b_bool = b.kind == K::kTrue || b.kind == K::kFalse;
  if (a_bool && b_bool) return Domain::kBoolean;
  return Domain::kText;
}

// Two fields of different domains compare only when both are numbers or date-times; they are then
// read in the number domain.
bool Numeric(Domain d) { return d == Domain::kNumber || d == Domain::kDateTime; }

class Binder {
 public:
  Binder(const TableSchema& schema, const FilterExpression::FieldResolver& resolve,
         unsigned options)
      : schema_(schema), resolve_(resolve), options_(options) {}

  // Children are bound before the node itself.
  void Bind(Node& node) {
    for (auto& child : node.children) Bind(*child);
    if (node.kind == Node::Kind::kIsNull) {
      BindField(node.left);
      return;
    }
    if (node.kind != Node::Kind::kCompare) return;
    BindField(node.left);
    BindField(node.right);
    // Moving the field to the left lets the domain come from it and the literal be converted to
    // it.
    if (!IsField(node.left) && IsField(node.right)) {
      std::swap(node.left, node.right);
      node.op = Mirrored(node.op);
    }
    if (IsField(node.left)) {
      node.domain = DomainOfField(schema_, node.left.field);
      if (IsField(node.right)) {
        const Domain other = DomainOfField(schema_, node.right.field);
        if (other != node.domain) {
          if (!Numeric(other) || !Numeric(node.domain)) {
            SyntaxError(node.right.position, "fields '" + node.left.text + "' and '" +
                                                 node.right.text + "' cannot be compared");
          }
          node.domain = Domain::kNumber;
        }
      } else {
        // The literal is converted once here instead of for every record.
        node.right.value = LiteralScalar(node.right, node.domain, node.left.text);
      }
    } else {
      node.domain = LiteralDomain(node.left, node.right);
      node.left.value = LiteralScalar(node.left, node.domain, "");
      node.right.value = LiteralScalar(node.right, node.domain, "");
    }
    // 'abc*' compares with the beginning of the text only.
    if (node.domain == Domain::kText && (node.op == Op::kEq || node.op == Op::kNe) &&
        node.right.kind == Operand::Kind::kString && !node.right.text.empty() &&
        node.right.text.back() == '*' && (options_ & foNoPartialCompare) == 0) {
      // The '*' comes off the converted value only, while text keeps it for messages; a '*'
      // anywhere but at the end is compared as written.
      node.partial = true;
      node.right.value.s.pop_back();
    }
  }

 private:
  static bool IsField(const Operand& o) { return o.kind == Operand::Kind::kField; }

  void BindField(Operand& o) {
    if (!IsField(o)) return;
    // The resolver gives a field index or kFieldRowId; anything else is reported as an unknown
    // field.
    o.field = resolve_(o.text);
    if (o.field != kFieldRowId && (o.field < 0 || o.field >= schema_.FieldCount())) {
      SyntaxError(o.position, "unknown field '" + o.text + "'");
    }
  }

  const TableSchema& schema_;
  const FilterExpression::FieldResolver& resolve_;
  unsigned options_;
};

class Evaluator {
 public:
  Evaluator(const FilterExpression::FieldReader& read, unsigned options)
      : read_(read), case_insensitive_((options & foCaseInsensitive) != 0) {}

  // OR and AND stop at the first child, left to right, that decides the result, so fields in later
  // children may not be read.
  bool Eval(const Node& node) const {
    switch (node.kind) {
      case Node::Kind::kOr:
        for (const auto& c : node.children) {
          if (Eval(*c)) return true;
        }
        return false;
      case Node::Kind::kAnd:
        for (const auto& c : node.children) {
          if (!Eval(*c)) return false;
        }
        return true;
      case Node::Kind::kNot: return !Eval(*node.children[0]);
      case Node::Kind::kIsNull: {
        // A literal on the left is null only when it is NULL itself, so 5 IS NULL is false.
        const bool null = node.left.kind == Operand::Kind::kField
                              ? read_(node.left.field).IsNull()
                              : node.left.kind == Operand::Kind::kNull;
        return null != node.negated;
      }
      case Node::Kind::kCompare: break;
    }
    const Scalar a = Value(node.left, node.domain);
    const Scalar b = Value(node.right, node.domain);
    // A null on either side makes every comparison false, <> included: for a null x, x <> 1 is
    // false while NOT x = 1 is true.
    if (a.null || b.null) return false;
    return Holds(node.op, Compare(node, a, b));
  }

 private:
  Scalar Value(const Operand& o, Domain domain) const {
    // Fields are read afresh through read_ on each evaluation; literals return the value Bind
    // stored.
    if (o.kind == Operand::Kind::kField) return FieldScalar(read_(o.field), domain);
    return o.value;
  }

  int Compare(const Node& node, const Scalar& a, const Scalar& b) const {
    if (node.domain == Domain::kText) {
      // A partial compare passes the prefix's length as the limit, and case folding follows
      // foCaseInsensitive; the rank is then reduced to -1, 0 or 1.
      const int c = node.partial
                        ? CompareStringRank(a.s, b.s, case_insensitive_, b.s.size())
                        : CompareStringRank(a.s, b.s, case_insensitive_);
      return Cmp(c, 0);
    }
    // Integers compare exactly only when both sides are integers; otherwise doubles are used, so 3
    // against 3.5 goes through d.
    if (a.is_int && b.is_int) return Cmp(a.i, b.i);
    return Cmp(a.d, b.d);
  }

  const FilterExpression::FieldReader& read_;
  bool case_insensitive_;
};

}  // namespace

// Parsing happens here, so a syntax error is raised by the constructor.
FilterExpression::FilterExpression(const std::string& text, unsigned options)
    : root_(Parser(text).Parse()), options_(options) {}

FilterExpression::~FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;

// Evaluation uses the field indexes and converted literals stored here, so Bind must run before
// Matches on a non-empty expression.
void FilterExpression::Bind(const TableSchema& schema, const FieldResolver& resolve) {
  if (root_ != nullptr) Binder(schema, resolve, options_).Bind(*root_);
}

// An empty filter matches every record.
bool FilterExpression::Matches(const FieldReader& read) const {
  return root_ == nullptr || Evaluator(read, options_).Eval(*root_);
}

}  // namespace hv::vault
