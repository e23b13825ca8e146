// Strict reader of the problem file language.
//
// The language, as the link writes it: "//" comments; an OPTIONS{ name: value; ... } block
// (or the placeholder OPTION{ ... } when the link had no option object); list sections
// KEYWORD  name, name, ...; with continuation lines; brace sections of name: value; entries for
// bounds, priorities and the starting point; one definition "name: expression rel value;" per
// listed equation; and "OBJ: minimize|maximize expression;". Every error names the line and the
// column where reading stopped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "qproblem.h"

namespace qsolve {

std::string ParseError::Text() const {
  std::string s = "line ";
  s += std::to_string(line);
  s += ", column ";
  s += std::to_string(column);
  s += ": ";
  s += message;
  return s;
}

// Folds only the ASCII letters A to Z, so option names compare case-insensitively without any
// locale; every other byte must match exactly.
static bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Scans from the back, so when an option is written more than once the last entry wins.
const OptionEntry* Problem::FindOption(const std::string& name) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (SameNoCase(it->name, name)) return &*it;
  return nullptr;
}

// A string-valued option gives the fallback, not a conversion of its text.
double Problem::OptionNumber(const std::string& name, double fallback) const {
  const OptionEntry* o = FindOption(name);
  return (o && !o->isString) ? o->number : fallback;
}

// Also returns the text of numeric options, so a number asked for as a string comes back as it was
// read.
std::string Problem::OptionString(const std::string& name, const std::string& fallback) const {
  const OptionEntry* o = FindOption(name);
  return o ? o->text : fallback;
}

// Returns true as soon as one variable is Binary or Integer; an empty variable list gives false.
bool Problem::HasDiscrete() const {
  for (const Variable& v : vars)
    if (v.kind != VarKind::Continuous) return true;
  return false;
}

namespace {

// Rel tokens are only the two-character relations ==, >= and <=. End is returned once the input is
// used up, and again on every later call.
enum class Tok : std::uint8_t { End, Ident, Number, String, Punct, Rel };

// Line and column are 1-based and point at the token's first character, after blanks and comments
// have been skipped.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuation, relation, string contents
  double value = 0.0;
  int line = 1;
  int column = 1;
};

// Parse errors are thrown in this wrapper, not as a standard exception, so ParseProblem catches
// exactly these and lets anything else pass.
struct Failure {
  ParseError err;
};

// Holds a reference to the text, which must outlive the lexer. pos_ only moves forward, and line_
// and lineStart_ change only when Advance consumes a newline.
class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}

  Token Next() {
    SkipBlanks();
    Token t;
    t.line = line_;
    // The column counts bytes from the start of the current line: for a line "  x", x gets column
    // 3.
    t.column = static_cast<int>(pos_ - lineStart_) + 1;
    if (pos_ >= s_.size()) return t;
    char ch = s_[pos_];
    if (IsAlpha(ch)) {
      std::size_t b = pos_;
      while (pos_ < s_.size() && (IsAlpha(s_[pos_]) || IsDigit(s_[pos_]))) ++pos_;
      t.kind = Tok::Ident;
      t.text.assign(s_, b, pos_ - b);
      return t;
    }
    if (IsDigit(ch) || (ch == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
      std::size_t b = pos_;
      while (pos_ < s_.size() && (IsDigit(s_[pos_]) || s_[pos_] == '.')) ++pos_;
      // The exponent is taken only when a digit follows its optional sign. "1e+5" reads as 100000,
      // while in "2e" the number ends at 2 and "e" becomes the next identifier.
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        std::size_t q = pos_ + 1;
        if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
        if (q < s_.size() && IsDigit(s_[q])) {
          pos_ = q;
          while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        }
      }
      t.kind = Tok::Number;
      t.text.assign(s_, b, pos_ - b);
      // from_chars must consume the whole scanned span; otherwise the number is reported as
      // malformed.
      auto r = std::from_chars(s_.data() + b, s_.data() + pos_, t.value);
      if (r.ec != std::errc() || r.ptr != s_.data() + pos_)
        Fail(t, "malformed number '" + t.text + "'");
      return t;
    }
    if (ch == '"') {
      std::size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '"') Fail(t, "string without closing quote");
      t.kind = Tok::String;
      t.text.assign(s_, b, pos_ - b);
      ++pos_;
      return t;
    }
    if ((ch == '=' || ch == '<' || ch == '>') && pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') {
      t.kind = Tok::Rel;
      t.text.assign(s_, pos_, 2);
      pos_ += 2;
      return t;
    }
    // A three-character form that starts and ends with '=' is named in the error instead of being
    // treated as an unexpected character.
    if (ch == '=' && pos_ + 2 < s_.size() && s_[pos_ + 2] == '=') {
      t.text.assign(s_, pos_, 3);
      Fail(t, "relation " + t.text + " is not supported");
    }
    static const std::string kPunct = "{}(),;:+-*/^";
    if (kPunct.find(ch) != std::string::npos) {
      t.kind = Tok::Punct;
      t.text.assign(1, ch);
      ++pos_;
      return t;
    }
    // Bytes outside printable ASCII are shown as \xHH so the message stays readable.
    std::string shown(1, ch);
    if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(ch)));
      shown = buf;
    }
    Fail(t, "unexpected character '" + shown + "'");
    return t;
  }

  // Raw text up to (not including) the next '}', for the placeholder OPTION{ ... } block.
  void SkipToBrace(const Token& from) {
    while (pos_ < s_.size() && s_[pos_] != '}') Advance();
    // The from token is the OPTION keyword, so a missing brace is reported where the block began.
    if (pos_ >= s_.size()) Fail(from, "'}' expected before the end of the file");
  }

  // Marked noreturn so callers such as Value need no return statement after a failure.
  [[noreturn]] static void Fail(const Token& at, const std::string& msg) {
    Failure f;
    f.err.line = at.line;
    f.err.column = at.column;
    f.err.message = msg;
    throw f;
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Every newline that moves the line counter must pass through here. Other code moves pos_
  // directly only where no newline can be crossed.
  void Advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      lineStart_ = pos_ + 1;
    }
    ++pos_;
  }

  // A comment runs up to the newline but leaves it in place, so the next pass consumes it through
  // Advance and the line count stays right.
  void SkipBlanks() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Advance();
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  const std::string& s_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

// args is 1 or 2. The two-argument entries become power nodes through MakePower, not through their
// op field.
struct FuncInfo {
  const char* name;
  Op op;
  int args;
};

// The functions the link lets through; the four power functions also come as "^".
const FuncInfo kFuncs[] = {
    {"sqr", Op::Sqr, 1},       {"exp", Op::Exp, 1},       {"log", Op::Log, 1},
    {"log10", Op::Log10, 1},   {"sqrt", Op::Sqrt, 1},     {"abs", Op::Abs, 1},
    {"power", Op::PowG, 2},    {"rPower", Op::PowG, 2},   {"cvPower", Op::PowG, 2},
    {"vcPower", Op::PowG, 2},
};

// A recursive descent parser that appends nodes to the problem's pool in postorder, so each
// subexpression's root is the last node pushed when its parse returns. The constructor reads the
// first token, and tok_ always holds the next token not yet consumed.
class Parser {
 public:
  Parser(const std::string& text, Problem& p) : lex_(text), p_(p) { Shift(); }

  void Run() {
    while (tok_.kind != Tok::End) Statement();
    Finish();
  }

 private:
  void Shift() { tok_ = lex_.Next(); }

  bool IsPunct(char c) const { return tok_.kind == Tok::Punct && tok_.text[0] == c; }

  void Expect(char c) {
    if (!IsPunct(c)) Lexer::Fail(tok_, std::string("'") + c + "' expected" + Found());
    Shift();
  }

  // Builds the suffix of an error message, naming what stood where something else was expected;
  // the contents of a string are not echoed.
  std::string Found() const {
    switch (tok_.kind) {
      case Tok::End: return ", found the end of the file";
      case Tok::String: return ", found a string";
      default: return ", found '" + tok_.text + "'";
    }
  }

  std::string Ident(const char* what) {
    if (tok_.kind != Tok::Ident) Lexer::Fail(tok_, std::string(what) + " expected" + Found());
    std::string s = tok_.text;
    Shift();
    return s;
  }

  // Section keywords are compared case-sensitively and checked before equation names. Any other
  // identifier must be an equation from an earlier EQUATIONS list, and it starts that equation's
  // definition.
  void Statement() {
    if (tok_.kind != Tok::Ident) Lexer::Fail(tok_, "section keyword or equation name expected" + Found());
    const std::string& w = tok_.text;
    Token at = tok_;
    if (w == "OPTIONS") return Options();
    if (w == "OPTION") return Placeholder();
    if (w == "BINARY_VARIABLES") return Declare(VarKind::Binary);
    if (w == "INTEGER_VARIABLES") return Declare(VarKind::Integer);
    if (w == "VARIABLES") return Declare(VarKind::Continuous);
    if (w == "POSITIVE_VARIABLES") return Positive();
    if (w == "LOWER_BOUNDS") return Values(0);
    if (w == "UPPER_BOUNDS") return Values(1);
    if (w == "BRANCHING_PRIORITIES") return Values(2);
    if (w == "STARTING_POINT") return Values(3);
    if (w == "EQUATIONS") return Equations();
    if (w == "RELAXATION_ONLY_EQUATIONS") return Classes(kClassRelaxOnly);
    if (w == "CONVEX_EQUATIONS") return Classes(kClassConvex);
    if (w == "LOCAL_EQUATIONS") return Classes(kClassLocal);
    if (w == "OBJ") return Objective();
    auto it = equIndex_.find(w);
    if (it == equIndex_.end()) Lexer::Fail(at, "unknown section or undeclared equation '" + w + "'");
    Definition(it->second);
  }

  // Quoted strings and bare identifiers other than Inf and Eps are stored as strings. Everything
  // else must be a value as Value reads it, so "a: -Inf;" is numeric.
  void Options() {
    Shift();
    Expect('{');
    while (!IsPunct('}')) {
      OptionEntry o;
      o.line = tok_.line;
      o.name = Ident("option name");
      Expect(':');
      if (tok_.kind == Tok::String) {
        o.isString = true;
        o.text = tok_.text;
        Shift();
      } else if (tok_.kind == Tok::Ident && tok_.text != "Inf" && tok_.text != "Eps") {
        o.isString = true;
        o.text = tok_.text;
        Shift();
      } else {
        Token at = tok_;
        o.number = Value();
        o.text = at.text;
      }
      Expect(';');
      p_.options.push_back(std::move(o));
    }
    Shift();
  }

  void Placeholder() {
    Token at = tok_;
    Shift();
    if (!IsPunct('{')) Lexer::Fail(tok_, "'{' expected" + Found());
    // tok_ already holds the '{', so the lexer's position is just past it and the raw skip starts
    // inside the block.
    lex_.SkipToBrace(at);
    Shift();  // the brace
    Shift();
  }

  // A list section: KEYWORD name, name, ...;
  template <typename F>
  void List(F&& each) {
    // Skips the keyword. At least one name is required, names are separated by commas, and the
    // list ends at ';', so a trailing comma is an error.
    Shift();
    for (;;) {
      Token at = tok_;
      std::string name = Ident("name");
      each(name, at);
      if (IsPunct(';')) break;
      Expect(',');
    }
    Shift();
  }

  // Variables and equations share one name space, so both maps are checked. Binaries get the
  // bounds [0, 1] here, which later bound sections can still change.
  void Declare(VarKind kind) {
    List([&](const std::string& name, const Token& at) {
      if (varIndex_.count(name)) Lexer::Fail(at, "variable '" + name + "' declared twice");
      if (equIndex_.count(name)) Lexer::Fail(at, "'" + name + "' is already an equation");
      Variable v;
      v.name = name;
      v.kind = kind;
      v.line = at.line;
      if (kind == VarKind::Binary) {
        v.lower = 0.0;
        v.upper = 1.0;
      }
      // The index is the variable's position in p_.vars, which is its declaration order.
      varIndex_.emplace(name, static_cast<int>(p_.vars.size()));
      p_.vars.push_back(std::move(v));
    });
  }

  // A variable must be declared before any section or expression mentions it.
  int VarOf(const std::string& name, const Token& at) {
    auto it = varIndex_.find(name);
    if (it == varIndex_.end()) Lexer::Fail(at, "undeclared variable '" + name + "'");
    return it->second;
  }

  // Sets only the lower bound, to 0, and keeps the upper one. Sections apply in file order, so a
  // later LOWER_BOUNDS entry overrides this.
  void Positive() {
    List([&](const std::string& name, const Token& at) {
      Variable& v = p_.vars[static_cast<std::size_t>(VarOf(name, at))];
      if (v.kind != VarKind::Continuous)
        Lexer::Fail(at, "'" + name + "' is not a continuous variable");
      v.lower = 0.0;
    });
  }

  // A signed number, +Inf, -Inf or Eps.
  double Value() {
    // Only one sign is allowed, so "--3" fails. Eps gives 0 whatever its sign, and "-Inf" gives
    // minus infinity.
    double sign = 1.0;
    if (IsPunct('+') || IsPunct('-')) {
      if (IsPunct('-')) sign = -1.0;
      Shift();
    }
    if (tok_.kind == Tok::Number) {
      double v = tok_.value;
      Shift();
      return sign * v;
    }
    if (tok_.kind == Tok::Ident && tok_.text == "Inf") {
      Shift();
      return sign * kInf;
    }
    if (tok_.kind == Tok::Ident && tok_.text == "Eps") {
      Shift();
      return 0.0;
    }
    Lexer::Fail(tok_, "number expected" + Found());
  }

  // what selects the field: 0 lower, 1 upper, 2 priority, 3 start. Only bounds may be infinite,
  // and a bound infinite on its own side (lower +Inf, upper -Inf) is rejected. Whether lower
  // exceeds upper is checked only in Finish, so the two bound sections may come in any order.
  void Values(int what) {
    static const char* const kNames[] = {"LOWER_BOUNDS", "UPPER_BOUNDS", "BRANCHING_PRIORITIES",
                                         "STARTING_POINT"};
    Shift();
    Expect('{');
    while (!IsPunct('}')) {
      Token at = tok_;
      int j = VarOf(Ident("variable name"), at);
      Expect(':');
      Token vat = tok_;
      double v = Value();
      Expect(';');
      Variable& var = p_.vars[static_cast<std::size_t>(j)];
      if (what != 0 && what != 1 && std::isinf(v))
        Lexer::Fail(vat, std::string("infinite value in ") + kNames[what]);
      if (what == 0) var.lower = v;
      if (what == 1) var.upper = v;
      if (what == 2) var.priority = v;
      if (what == 3) var.start = v;
      if ((what == 0 && v == kInf) || (what == 1 && v == -kInf))
        Lexer::Fail(vat, "bound of '" + var.name + "' is infinite on the wrong side");
    }
    Shift();
  }

  // The line and column are kept so that Finish can point at an equation that is listed but never
  // defined.
  void Equations() {
    List([&](const std::string& name, const Token& at) {
      if (equIndex_.count(name)) Lexer::Fail(at, "equation '" + name + "' declared twice");
      if (varIndex_.count(name)) Lexer::Fail(at, "'" + name + "' is already a variable");
      Equation e;
      e.name = name;
      e.line = at.line;
      e.column = at.column;
      equIndex_.emplace(name, static_cast<int>(p_.equs.size()));
      p_.equs.push_back(std::move(e));
    });
  }

  // Class bits are or-ed together, so an equation may carry several classes, and naming it twice
  // changes nothing.
  void Classes(std::uint8_t bit) {
    List([&](const std::string& name, const Token& at) {
      auto it = equIndex_.find(name);
      if (it == equIndex_.end()) Lexer::Fail(at, "undeclared equation '" + name + "'");
      p_.equs[static_cast<std::size_t>(it->second)].classes |= bit;
    });
  }

  // The expression's nodes are appended one after another, so [begin, end) spans exactly this
  // left-hand side, with its root at end - 1. AnalyseFunction runs only once this range is closed.
  void Definition(int i) {
    Token at = tok_;
    Shift();
    Expect(':');
    Equation& e = p_.equs[static_cast<std::size_t>(i)];
    if (e.defined) Lexer::Fail(at, "equation '" + e.name + "' defined twice");
    e.f.tape.begin = static_cast<int>(p_.pool.size());
    Expr();
    e.f.tape.end = static_cast<int>(p_.pool.size());
    if (tok_.kind != Tok::Rel) Lexer::Fail(tok_, "relation ==, >= or <= expected" + Found());
    // The lexer yields only three relations, so anything that is not == or >= is <=.
    e.rel = tok_.text == "==" ? Rel::Eq : tok_.text == ">=" ? Rel::Ge : Rel::Le;
    Shift();
    Token vat = tok_;
    e.rhs = Value();
    if (std::isinf(e.rhs)) Lexer::Fail(vat, "infinite right-hand side");
    Expect(';');
    e.defined = true;
    AnalyseFunction(p_.pool, e.f);
  }

  // The direction words are accepted in lower case only, and the errors here point at the OBJ
  // keyword.
  void Objective() {
    Token at = tok_;
    if (p_.hasObjective) Lexer::Fail(at, "second objective");
    Shift();
    Expect(':');
    std::string dir = Ident("minimize or maximize");
    if (dir != "minimize" && dir != "maximize")
      Lexer::Fail(at, "minimize or maximize expected, found '" + dir + "'");
    p_.minimize = dir == "minimize";
    p_.objective.tape.begin = static_cast<int>(p_.pool.size());
    Expr();
    p_.objective.tape.end = static_cast<int>(p_.pool.size());
    Expect(';');
    p_.hasObjective = true;
    objLine_ = at;
    AnalyseFunction(p_.pool, p_.objective);
  }

  // Expressions: sum of terms; term: product of factors; factor: unary minus or power.
  int Add(Node n) {
    // Returns the new node's index. The pool may reallocate here, so callers do not use references
    // into it that were taken before the call.
    p_.pool.push_back(n);
    return static_cast<int>(p_.pool.size()) - 1;
  }

  // Left-associative: "a - b - c" builds (a - b) - c. For "x - 2*y": x is node 0, 2 is node 1, y
  // is node 2, Mul(1,2) is node 3 and Sub(0,3) is node 4, the root.
  void Expr() {
    Term();
    while (IsPunct('+') || IsPunct('-')) {
      Op op = IsPunct('+') ? Op::Add : Op::Sub;
      Shift();
      // The left operand's root is the last node pushed, because children always come before their
      // parents.
      int left = static_cast<int>(p_.pool.size()) - 1;
      Term();
      Node n;
      n.op = op;
      n.a = left;
      n.b = static_cast<int>(p_.pool.size()) - 1;
      Add(n);
    }
  }

  // Binds tighter than Expr, so in "a + b*c" the product is built first; it is also
  // left-associative, so "a/b/c" is (a/b)/c.
  void Term() {
    Factor();
    while (IsPunct('*') || IsPunct('/')) {
      Op op = IsPunct('*') ? Op::Mul : Op::Div;
      Shift();
      int left = static_cast<int>(p_.pool.size()) - 1;
      Factor();
      Node n;
      n.op = op;
      n.a = left;
      n.b = static_cast<int>(p_.pool.size()) - 1;
      Add(n);
    }
  }

  // Unary minus binds looser than '^', so "-x^2" is Neg(x^2). "-3" and "-2^2" instead fold into
  // the constants -3 and -4, with no Neg node.
  void Factor() {
    if (IsPunct('-')) {
      Shift();
      Factor();
      int a = static_cast<int>(p_.pool.size()) - 1;
      if (p_.pool[static_cast<std::size_t>(a)].op == Op::Const) {
        p_.pool[static_cast<std::size_t>(a)].c = -p_.pool[static_cast<std::size_t>(a)].c;
        return;
      }
      Node n;
      n.op = Op::Neg;
      n.a = a;
      Add(n);
      return;
    }
    Primary();
    // '^' is right-associative because Factor reads the exponent: in "x^2^3", 2^3 folds to 8 and
    // the result is x^8.
    if (IsPunct('^')) {
      Shift();
      int base = static_cast<int>(p_.pool.size()) - 1;
      Factor();  // the exponent may carry its own sign: x^-2
      MakePower(base, static_cast<int>(p_.pool.size()) - 1);
    }
  }

  // Values are read from bn and en before the pool shrinks or grows, since both references are
  // invalid once it does.
  void MakePower(int base, int expo) {
    Node& bn = p_.pool[static_cast<std::size_t>(base)];
    Node& en = p_.pool[static_cast<std::size_t>(expo)];
    Node n;
    // When both are constant, "2^-1" folds to a single Const 0.5; the resize to base drops every
    // node from the base onward, base and exponent alike.
    if (en.op == Op::Const && bn.op == Op::Const) {
      double v = std::pow(bn.c, en.c);
      p_.pool.resize(static_cast<std::size_t>(base));
      n.op = Op::Const;
      n.c = v;
      Add(n);
    } else if (en.op == Op::Const) {
      n.op = Op::PowC;
      n.c = en.c;
      n.a = base;
      p_.pool.pop_back();  // the exponent is kept in the node
      Add(n);
    } else if (bn.op == Op::Const) {
      // The constant base stays in the tape as an unused node; the power refers to the
      // exponent only.
      n.op = Op::CPow;
      n.c = bn.c;
      n.a = expo;
      Add(n);
    } else {
      n.op = Op::PowG;
      n.a = base;
      n.b = expo;
      Add(n);
    }
  }

  // Parentheses add no node of their own; a bare number adds one Const.
  void Primary() {
    if (IsPunct('(')) {
      Shift();
      Expr();
      Expect(')');
      return;
    }
    if (tok_.kind == Tok::Number) {
      Node n;
      n.op = Op::Const;
      n.c = tok_.value;
      Add(n);
      Shift();
      return;
    }
    if (tok_.kind != Tok::Ident) Lexer::Fail(tok_, "operand expected" + Found());
    Token at = tok_;
    std::string name = tok_.text;
    Shift();
    // An identifier followed by '(' is a function call; otherwise it is a variable reference.
    if (IsPunct('(')) return Call(name, at);
    Node n;
    n.op = Op::Var;
    n.var = VarOf(name, at);
    Add(n);
  }

  // Names are matched case-sensitively against kFuncs, so power(x, 2) ends up as the same PowC
  // node as x^2.
  void Call(const std::string& name, const Token& at) {
    const FuncInfo* f = nullptr;
    for (const FuncInfo& fi : kFuncs)
      if (name == fi.name) f = &fi;
    if (!f) Lexer::Fail(at, "unknown function '" + name + "'");
    Shift();  // '('
    Expr();
    int a = static_cast<int>(p_.pool.size()) - 1;
    if (f->args == 2) {
      Expect(',');
      Expr();
      int b = static_cast<int>(p_.pool.size()) - 1;
      if (!IsPunct(')')) Lexer::Fail(tok_, "')' expected after two arguments of '" + name + "'" + Found());
      Shift();
      MakePower(a, b);
      return;
    }
    if (!IsPunct(')')) Lexer::Fail(tok_, "')' expected after the argument of '" + name + "'" + Found());
    Shift();
    Node n;
    n.op = f->op;
    n.a = a;
    Add(n);
  }

  // Checks run in this order. An equation listed but not defined is reported at its place in the
  // EQUATIONS list. A missing objective is reported at the end of the file. Crossed bounds are
  // reported at the variable's declaration line, column 1.
  void Finish() {
    for (const Equation& e : p_.equs) {
      if (!e.defined) {
        Token at;
        at.line = e.line;
        at.column = e.column;
        Lexer::Fail(at, "equation '" + e.name + "' listed but not defined");
      }
    }
    if (!p_.hasObjective) Lexer::Fail(tok_, "no objective (OBJ: minimize ... ;)");
    for (const Variable& v : p_.vars) {
      if (v.lower > v.upper) {
        Token at;
        at.line = v.line;
        at.column = 1;
        Lexer::Fail(at, "lower bound of '" + v.name + "' is above its upper bound");
      }
    }
  }

  Lexer lex_;
  Problem& p_;
  Token tok_;
  Token objLine_;
  std::unordered_map<std::string, int> varIndex_;
  std::unordered_map<std::string, int> equIndex_;
};

}  // namespace

// Only Failure is caught. prob is filled in place, so after a failure it is left partly built.
bool ParseProblem(const std::string& text, Problem& prob, ParseError& err) {
  try {
    Parser(text, prob).Run();
    // The note is a comment that the lexer skips, so it is found by a plain search of the whole
    // text, and only after a successful parse.
    prob.relaxed = text.find("// Please note that the model below has been relaxed") != std::string::npos;
    return true;
  } catch (const Failure& f) {
    err = f.err;
    return false;
  }
}

bool ParseProblemFile(const std::string& path, Problem& prob, ParseError& err) {
  // Binary mode keeps the bytes as they are, and the lexer then skips carriage returns as blanks.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err.line = 0;
    err.column = 0;
    err.message = "cannot open problem file " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ParseProblem(ss.str(), prob, err);
}

}  // namespace qsolve
