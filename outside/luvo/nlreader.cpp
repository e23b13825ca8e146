/*
 * Parses an .nl model, given as text or binary, checks its structure and indices, and passes each
 * segment to an NlHandler while building expression nodes into an NlExprPool. One Reader holds the
 * byte cursor, the line count, the current context and the first error of a single read. Run calls
 * Header, Segments and Complete in that order. Header must come first because it decides text or
 * binary and sizes the per-constraint, per-objective and per-variable bookkeeping that the later
 * steps index. Expression nodes are stored children before parent, and each operator's operands
 * sit side by side in the pool's args.
 */
#include "outside/luvo/nlreader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace luvo {

namespace {

// Function numbers of the modeling system's function library used below.
constexpr int kFnCeil = 1, kFnFloor = 2, kFnRound = 3, kFnMod = 4, kFnMin = 7, kFnMax = 8, kFnExp = 10,
              kFnLog = 11, kFnLog10 = 12, kFnSqrt = 13, kFnAbs = 14, kFnCos = 15, kFnSin = 16, kFnArctan = 17,
              kFnBoolNot = 51, kFnBoolAnd = 52, kFnBoolOr = 53, kFnBoolEqv = 56, kFnRelEq = 57, kFnRelGt = 58,
              kFnRelGe = 59, kFnRelLt = 60, kFnRelLe = 61, kFnRelNe = 62, kFnIfThen = 63, kFnSqr = 9,
              kFnSinh = 86, kFnCosh = 87, kFnTanh = 88, kFnTan = 100, kFnArccos = 101, kFnArcsin = 102,
              kFnArctan2 = 103;

using A = NlArity;
using T = NlTarget;

// The operators of the .nl format by opcode: name, operand list and translation. Codes the
// format leaves unused have an empty name.
constexpr std::array<NlOpInfo, kNlMaxOpcode + 1> kOps = [] {
  // Every opcode starts out undefined, with an empty name, so NlOp returns null for any code that
  // no `set` call below fills in.
  std::array<NlOpInfo, kNlMaxOpcode + 1> t{};
  for (auto& e : t) e = {"", A::kUnparsed, T::kNone, 0};
  // `fn` defaults to 0 for targets that are not calls; only the call, fold and round targets carry
  // a function number.
  auto set = [&t](int code, const char* name, A arity, T target, int fn = 0) {
    t[static_cast<std::size_t>(code)] = {name, arity, target, fn};
  };
  set(0, "plus", A::kTwo, T::kAdd);
  set(1, "minus", A::kTwo, T::kSub);
  set(2, "mult", A::kTwo, T::kMul);
  set(3, "div", A::kTwo, T::kDiv);
  set(4, "rem", A::kTwo, T::kCall2, kFnMod);
  set(5, "pow", A::kTwo, T::kPowVar);
  set(6, "less", A::kTwo, T::kLess);
  set(11, "min", A::kCounted, T::kCallN, kFnMin);
  set(12, "max", A::kCounted, T::kCallN, kFnMax);
  set(13, "floor", A::kOne, T::kCall1, kFnFloor);
  set(14, "ceil", A::kOne, T::kCall1, kFnCeil);
  set(15, "abs", A::kOne, T::kCall1, kFnAbs);
  set(16, "neg", A::kOne, T::kNeg);
  set(20, "or", A::kTwo, T::kCall2, kFnBoolOr);
  set(21, "and", A::kTwo, T::kCall2, kFnBoolAnd);
  set(22, "lt", A::kTwo, T::kCall2, kFnRelLt);
  set(23, "le", A::kTwo, T::kCall2, kFnRelLe);
  set(24, "eq", A::kTwo, T::kCall2, kFnRelEq);
  set(28, "ge", A::kTwo, T::kCall2, kFnRelGe);
  set(29, "gt", A::kTwo, T::kCall2, kFnRelGt);
  set(30, "ne", A::kTwo, T::kCall2, kFnRelNe);
  set(34, "not", A::kOne, T::kCall1, kFnBoolNot);
  set(35, "if", A::kThree, T::kCallN, kFnIfThen);
  set(37, "tanh", A::kOne, T::kCall1, kFnTanh);
  set(38, "tan", A::kOne, T::kCall1, kFnTan);
  set(39, "sqrt", A::kOne, T::kCall1, kFnSqrt);
  set(40, "sinh", A::kOne, T::kCall1, kFnSinh);
  set(41, "sin", A::kOne, T::kCall1, kFnSin);
  set(42, "log10", A::kOne, T::kCall1, kFnLog10);
  set(43, "log", A::kOne, T::kCall1, kFnLog);
  set(44, "exp", A::kOne, T::kCall1, kFnExp);
  set(45, "cosh", A::kOne, T::kCall1, kFnCosh);
  set(46, "cos", A::kOne, T::kCall1, kFnCos);
  set(47, "atanh", A::kOne, T::kNone);
  set(48, "atan2", A::kTwo, T::kCall2, kFnArctan2);
  set(49, "atan", A::kOne, T::kCall1, kFnArctan);
  set(50, "asinh", A::kOne, T::kNone);
  set(51, "asin", A::kOne, T::kCall1, kFnArcsin);
  set(52, "acosh", A::kOne, T::kNone);
  set(53, "acos", A::kOne, T::kCall1, kFnArccos);
  set(54, "sumlist", A::kCounted, T::kSum);
  set(55, "intdiv", A::kTwo, T::kIntDiv);
  set(56, "precision", A::kTwo, T::kNone);
  set(57, "round", A::kTwo, T::kRound, kFnRound);
  set(58, "trunc", A::kTwo, T::kTrunc);
  set(59, "count", A::kCounted, T::kNone);
  set(60, "numberof", A::kCounted, T::kNone);
  set(61, "numberofs", A::kUnparsed, T::kNone);
  set(62, "atleast", A::kTwo, T::kNone);
  set(63, "atmost", A::kTwo, T::kNone);
  set(64, "plterm", A::kUnparsed, T::kNone);
  set(65, "ifsym", A::kUnparsed, T::kNone);
  set(66, "exactly", A::kTwo, T::kNone);
  set(67, "not_atleast", A::kTwo, T::kNone);
  set(68, "not_atmost", A::kTwo, T::kNone);
  set(69, "not_exactly", A::kTwo, T::kNone);
  set(70, "and_list", A::kCounted, T::kFold2, kFnBoolAnd);
  set(71, "or_list", A::kCounted, T::kFold2, kFnBoolOr);
  set(72, "implies", A::kThree, T::kCallN, kFnIfThen);
  set(73, "iff", A::kTwo, T::kCall2, kFnBoolEqv);
  set(74, "alldiff", A::kCounted, T::kNone);
  set(75, "somesame", A::kCounted, T::kNone);
  set(76, "pow_const_exp", A::kTwo, T::kPowConst);
  set(77, "sqr", A::kOne, T::kCall1, kFnSqr);
  set(78, "pow_const_base", A::kTwo, T::kConstPow);
  // The lambda runs at compile time, so the table is a constant and needs no setup when the
  // program starts.
  return t;
}();

// Expressions deeper than this are refused rather than risking the reader's own stack.
constexpr int kMaxDepth = 2000;

// The byte cursor and the error text of one read.
class Reader {
 public:
  // The reader keeps references to the name, the handler and the pool, so all three must outlive
  // it; ReadNlText creates it on its own stack for a single call.
  Reader(std::string_view data, const std::string& name, NlHandler& handler, NlExprPool& pool)
      : data_(data), name_(name), handler_(handler), pool_(pool) {}

  bool Run(std::string* error) {
    // Short-circuit order matters: Segments relies on binary_, h_ and the seen vectors that Header
    // sets, and Complete only makes sense once every segment has been read.
    const bool ok = Header() && Segments() && Complete();
    if (!ok) *error = error_;
    return ok;
  }

 private:
  // ---- errors: every message is formed here.
  bool Fail(const std::string& problem) { return FailAt(Where(), problem); }
  bool FailAt(std::int64_t where, const std::string& problem) {
    // Only the first failure is recorded, so an inner Fail is not overwritten by outer callers
    // that then return false. Header lines are reported by line number even in a binary file;
    // after the header, a binary file reports byte offsets.
    if (error_.empty()) error_ = NlPlace(name_, binary_ && !in_header_, where) + ": " + problem;
    return false;
  }
  bool Eof() { return Fail(std::string("file ends early, in ") + context_); }
  // The same choice of place as FailAt: a byte offset in the binary body, otherwise the current
  // line.
  std::int64_t Where() const { return binary_ && !in_header_ ? static_cast<std::int64_t>(pos_) : line_; }

  // ---- text.
  void SkipBlanks() {
    while (pos_ < data_.size()) {
      const char c = data_[pos_];
      // Line ends are counted here and nowhere else except HeaderLine, so line_ stays correct only
      // if text is skipped through this function.
      if (c == '\n') {
        ++line_;
      } else if (c == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
        // The comment loop stops on the '\n' itself, and `continue` skips the increment, so the
        // next pass counts that line end.
        continue;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }
  // The next word of the text: up to a blank, a line end or a comment.
  bool Word(std::string_view* w) {
    SkipBlanks();
    // Blanks up to the end of the data mean the file ends while a word is still expected.
    if (pos_ >= data_.size()) return Eof();
    const std::size_t start = pos_;
    while (pos_ < data_.size()) {
      const char c = data_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') break;
      ++pos_;
    }
    *w = data_.substr(start, pos_ - start);
    return true;
  }
  bool TextInt(long long* v) {
    std::string_view w;
    if (!Word(&w)) return false;
    // The whole word must be a number: for "12x", from_chars stops at 'x', ptr is short of the
    // end, and the word is rejected.
    const auto r = std::from_chars(w.data(), w.data() + w.size(), *v);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size())
      return Fail("expected a whole number in " + std::string(context_) + ", found '" + std::string(w.substr(0, 40)) + "'");
    return true;
  }
  bool TextReal(double* v) {
    std::string_view w;
    if (!Word(&w)) return false;
    const char* b = w.data();
    // For "+1.5", parsing starts at '1'; the end check below still uses the word's end, so a bare
    // "+" fails as usual.
    if (!w.empty() && w[0] == '+') ++b;  // from_chars takes no plus sign
    const auto r = std::from_chars(b, w.data() + w.size(), *v);
    // For a word such as "1e400", from_chars reports out of range, and strtod's result is used
    // instead of an error.
    if (r.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: the nearest one, as any reader of decimals does.
      *v = std::strtod(std::string(w).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != w.data() + w.size()) {
      return Fail("expected a number in " + std::string(context_) + ", found '" + std::string(w.substr(0, 40)) + "'");
    }
    return true;
  }

  // ---- binary.
  bool Bytes(void* out, std::size_t n) {
    // pos_ never passes data_.size(), so the subtraction cannot wrap, and a short tail reads as an
    // early end of file.
    if (data_.size() - pos_ < n) return Eof();
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  // ---- both forms.
  bool Int(long long* v) {
    // Binary integers are 4 bytes, copied in the host's byte order and widened to long long.
    if (!binary_) return TextInt(v);
    std::int32_t x = 0;
    if (!Bytes(&x, 4)) return false;
    *v = x;
    return true;
  }
  bool Real(double* v) {
    if (!binary_) return TextReal(v);
    // Binary reals are 8 raw bytes in the host's byte order.
    return Bytes(v, 8);
  }
  // An integer in [lo, hi]; `what` names it in the message.
  bool IntIn(int* out, long long lo, long long hi, const char* what) {
    // The offset is taken before reading, so a binary message points at the start of the integer.
    // Text messages use line_ after the word, which is the word's own line because Word stops
    // before a line end.
    const std::int64_t where = Where();
    long long v = 0;
    if (!Int(&v)) return false;
    if (v < lo || v > hi)
      return FailAt(binary_ ? where : line_, std::string(what) + " " + std::to_string(v) + " out of range " +
                                               std::to_string(lo) + " ... " + std::to_string(hi));
    *out = static_cast<int>(v);
    return true;
  }
  // A segment letter or node letter: the next non-blank character (text) or byte (binary).
  bool Letter(char* c) {
    // Binary letters are single bytes with no separators, so no blanks are skipped there.
    if (!binary_) SkipBlanks();
    if (pos_ >= data_.size()) return Eof();
    *c = data_[pos_++];
    return true;
  }

  // ---- the header.
  bool HeaderLine(int line_no, std::initializer_list<int*> fields, std::size_t required) {
    // Header lines are text in both forms. Each one is taken up to its line end, without any '#'
    // comment and trailing blanks.
    line_ = line_no;
    const std::size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) return Eof();
    std::string_view rest = data_.substr(pos_, end - pos_);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    pos_ = end + 1;
    std::size_t k = 0;
    for (int* f : fields) {
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r')) rest.remove_prefix(1);
      if (rest.empty()) break;
      long long v = 0;
      const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
      // A number must end at a blank or at the end of the trimmed line, so "7x" is refused.
      if (r.ec != std::errc() || (r.ptr != rest.data() + rest.size() && *r.ptr != ' ' && *r.ptr != '\t' &&
                                  *r.ptr != '\r'))
        return Fail("header line " + std::to_string(line_no) + ": expected a whole number, found '" +
                    std::string(rest.substr(0, 20)) + "'");
      // Negative counts, and counts above kMaxCount, are refused before they are narrowed to int.
      if (v < 0 || v > kMaxCount)
        return Fail("header line " + std::to_string(line_no) + ": count " + std::to_string(v) + " out of range");
      *f = static_cast<int>(v);
      rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
      ++k;
    }
    if (k < required)
      return Fail("header line " + std::to_string(line_no) + " holds " + std::to_string(k) + " counts, needs " +
                  std::to_string(required));
    return true;
  }

  bool Header() {
    context_ = "the header";
    in_header_ = true;
    if (data_.empty()) return Eof();
    // Only the first byte decides the form; the rest of the first line is skipped.
    if (data_[0] != 'g' && data_[0] != 'b')
      return Fail("not an .nl file: the first line starts with neither 'g' nor 'b'");
    binary_ = data_[0] == 'b';
    h_.binary = binary_;
    const std::size_t end = data_.find('\n');
    if (end == std::string_view::npos) return Eof();
    pos_ = end + 1;
    NlHeader& h = h_;
    if (!HeaderLine(2, {&h.n_vars, &h.n_cons, &h.n_objs, &h.n_ranges, &h.n_eqns, &h.n_lcons}, 3) ||
        !HeaderLine(3, {&h.nlc, &h.nlo, &h.n_cc}, 2) || !HeaderLine(4, {&h.nlnc, &h.lnc}, 2) ||
        !HeaderLine(5, {&h.nlvc, &h.nlvo, &h.nlvb}, 3) || !HeaderLine(6, {&h.nwv, &h.nfunc, &h.arith, &h.flags}, 2) ||
        !HeaderLine(7, {&h.nbv, &h.niv, &h.nlvbi, &h.nlvci, &h.nlvoi}, 5) || !HeaderLine(8, {&h.nzc, &h.nzo}, 2) ||
        !HeaderLine(9, {&h.maxrownamelen, &h.maxcolnamelen}, 2) ||
        !HeaderLine(10, {&h.comb, &h.comc, &h.como, &h.comc1, &h.como1}, 5))
      return false;
    // Checks below report the last header line; the increment at the end moves line_ to 11 for the
    // first segment.
    line_ = 10;
    // Every variable and constraint takes at least a byte of the bounds segments, so counts
    // beyond the file's size are wrong, and refusing them keeps a damaged header from asking
    // for huge arrays.
    const long long size = static_cast<long long>(data_.size());
    // Example: a 500-byte file whose header claims 1000 variables fails here before any array is
    // sized.
    if (h.n_vars > size || h.n_cons > size || h.n_objs > size || h.n_lcons > size || h.n_defined() > size)
      return Fail("header counts (" + std::to_string(h.n_vars) + " variables, " + std::to_string(h.n_cons) +
                  " constraints) exceed what a file of " + std::to_string(size) + " bytes can hold");
    if (h.n_cc > 0) return Fail("complementarity conditions are not supported");
    // Example: n_vars 10, nbv 3, niv 2, nlvc 4, nlvo 6, nwv 0 gives 3 + 2 + 6 + 0 = 11 > 10 and
    // fails. The sum is widened to long long first.
    if (static_cast<long long>(h.nbv) + h.niv + std::max(h.nlvc, h.nlvo) + h.nwv > h.n_vars)
      return Fail("header counts of nonlinear, network and discrete variables exceed the " +
                  std::to_string(h.n_vars) + " variables");
    // From here on, binary places are byte offsets.
    in_header_ = false;
    ++line_;
    // The handler sees the header before any segment, so it can size its storage from the counts.
    handler_.OnHeader(h_);
    seen_c_.assign(static_cast<std::size_t>(h.n_cons), 0);
    seen_o_.assign(static_cast<std::size_t>(h.n_objs), 0);
    seen_l_.assign(static_cast<std::size_t>(h.n_lcons), 0);
    defined_.assign(static_cast<std::size_t>(h.n_defined()), 0);
    // Stamps start at -1 and stamp_no_ is at least 1 when first used, so no variable starts out as
    // already listed.
    stamp_.assign(static_cast<std::size_t>(h.n_vars), -1);
    return true;
  }

  // ---- expressions.
  bool Expr(std::int32_t* out, int depth) {
    // Each operand level recurses once, so this bounds the C++ call depth at kMaxDepth + 1 frames
    // of Expr.
    if (depth > kMaxDepth) return Fail("expression nested deeper than " + std::to_string(kMaxDepth) + " levels");
    const std::int64_t where = Where();
    char c = 0;
    if (!Letter(&c)) return false;
    // The node's place is the offset before its letter (binary) or the line the letter was on
    // (text).
    const std::int64_t at = binary_ ? where : line_;
    NlNode node;
    node.where = at;
    switch (c) {
      case 'n':
        if (!Real(&node.value)) return false;
        break;
      case 's':
      case 'l': {
        // In binary, 's' and 'l' carry 2- and 4-byte integers stored as doubles; in text, both are
        // read as plain numbers like 'n'.
        if (binary_) {
          if (c == 's') {
            std::int16_t s = 0;
            if (!Bytes(&s, 2)) return false;
            node.value = s;
          } else {
            std::int32_t l = 0;
            if (!Bytes(&l, 4)) return false;
            node.value = l;
          }
        } else if (!Real(&node.value)) {
          return false;
        }
        break;
      }
      case 'v': {
        long long v = 0;
        if (!Int(&v)) return false;
        const long long n = h_.n_vars;
        // Example: with 5 variables and 2 defined ones, indices 0 ... 6 are accepted, and 5 and 6
        // are the defined variables.
        if (v < 0 || v >= n + h_.n_defined())
          return FailAt(at, "variable index " + std::to_string(v) + " out of range 0 ... " +
                                std::to_string(n + h_.n_defined() - 1));
        // A defined variable may be used only after its V segment; defined_ is set only once that
        // segment's expression has been read.
        if (v >= n && !defined_[static_cast<std::size_t>(v - n)])
          return FailAt(at, "defined variable " + std::to_string(v) + " used before its V segment");
        node.kind = kNlVariable;
        node.index = static_cast<std::int32_t>(v);
        break;
      }
      case 'o': {
        long long code;
        if (!Int(&code)) return false;
        const NlOpInfo* op = NlOp(static_cast<int>(code));
        if (op == nullptr) return FailAt(at, "unknown operator o" + std::to_string(code));
        // An operator node's kind is its opcode, which is always 0 or more and so never equal to
        // kNlNumber or kNlVariable.
        node.kind = static_cast<std::int32_t>(code);
        int nargs = 0;
        switch (op->arity) {
          case A::kOne: nargs = 1; break;
          case A::kTwo: nargs = 2; break;
          case A::kThree: nargs = 3; break;
          case A::kCounted:
            // A counted list needs at least one operand, and at most as many as the data has
            // bytes.
            if (!IntIn(&nargs, 1, static_cast<long long>(data_.size()), "operand count")) return false;
            break;
          case A::kUnparsed:
            // Table entries marked kUnparsed have no known operand layout, so reading cannot go on
            // past them.
            return FailAt(at, std::string("operator ") + op->name + " (o" + std::to_string(code) + ") is not supported");
        }
        // stack_ is shared by all levels of the recursion. Each nested operator shrinks it back to
        // its own base before returning, so the entries from `base` on are exactly this node's
        // operands.
        const std::size_t base = stack_.size();
        for (int k = 0; k < nargs; ++k) {
          std::int32_t child;
          if (!Expr(&child, depth + 1)) return false;
          stack_.push_back(child);
        }
        node.nargs = nargs;
        node.first = static_cast<std::int32_t>(pool_.args.size());
        // The operands are copied side by side into args so that node.first ... node.first + nargs
        // holds them in order.
        pool_.args.insert(pool_.args.end(), stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
        stack_.resize(base);
        break;
      }
      case 'f':
        return FailAt(at, "calls of imported functions are not supported");
      case 'h':
        return FailAt(at, "string operands are not supported");
      default:
        return FailAt(at, "unknown expression node " + Printable(c));
    }
    *out = static_cast<std::int32_t>(pool_.nodes.size());
    pool_.nodes.push_back(node);
    return true;
  }

  static std::string Printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII is quoted; blanks, control bytes and high bytes are shown in hex so that
    // messages stay on one line.
    if (u > 32 && u < 127) return std::string("'") + c + "'";
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", u);
    return b;
  }

  // ---- segments.
  bool Bound(NlBound* b) {
    int kind = 0;
    if (binary_) {
      char c = 0;
      if (!Letter(&c)) return false;
      // In binary, the bound kind is an ASCII digit byte, not an integer; in text it is a whole
      // number.
      kind = c - '0';
      if (kind < 0 || kind > 5) return Fail("unknown bound kind " + Printable(c) + " in " + context_);
    } else if (!IntIn(&kind, 0, 5, "bound kind")) {
      return false;
    }
    b->kind = kind;
    // Kind 0 reads lower then upper, 1 only upper, 2 and 4 only lower, and 3 nothing. Fields that
    // are not read keep the caller's NlBound values.
    switch (kind) {
      case 0:
        if (!Real(&b->lower) || !Real(&b->upper)) return false;
        break;
      case 1:
        if (!Real(&b->upper)) return false;
        break;
      case 2:
      case 4:
        if (!Real(&b->lower)) return false;
        break;
      case 3:
        break;
      default:
        return Fail(std::string("complementarity in ") + context_ + " is not supported");
    }
    // NaN is refused in any bound field, whether it came from text or from raw binary bytes.
    if (std::isnan(b->lower) || std::isnan(b->upper)) return Fail(std::string("bound is not a number in ") + context_);
    return true;
  }

  // k pairs (index, value) with index < limit; with `distinct` no index twice.
  bool Terms(int k, int limit, bool distinct) {
    // terms_ is reused by every call, so handlers that get it as a span must copy what they keep
    // before the next segment.
    terms_.clear();
    // A fresh stamp number replaces clearing the marks. A mark left by the previous call carries
    // an older number, so that variable is free again in this call.
    ++stamp_no_;
    for (int t = 0; t < k; ++t) {
      int j = 0;
      double v = 0;
      if (!IntIn(&j, 0, limit - 1, "index") || !Real(&v)) return false;
      if (distinct) {
        if (stamp_[static_cast<std::size_t>(j)] == stamp_no_)
          return Fail("variable " + std::to_string(j) + " listed twice in " + context_);
        stamp_[static_cast<std::size_t>(j)] = stamp_no_;
      }
      terms_.push_back({j, v});
    }
    return true;
  }

  bool Once(std::vector<char>& seen, int i, const char* what) {
    // Each C, O and L index may have one segment; `what` is the segment letter in the message.
    if (seen[static_cast<std::size_t>(i)]) return Fail(std::string("second ") + what + " segment for " + std::to_string(i));
    seen[static_cast<std::size_t>(i)] = 1;
    return true;
  }

  bool Segments() {
    const int n = h_.n_vars, m = h_.n_cons;
    while (true) {
      if (!binary_) SkipBlanks();
      // The end of the data between segments is the normal end of the read.
      if (pos_ >= data_.size()) return true;
      context_ = "a segment";
      const std::int64_t at = Where();
      char c = 0;
      if (!Letter(&c)) return false;
      int i = 0, k = 0;
      std::int32_t root = 0;
      switch (c) {
        case 'C':
          context_ = "a C segment";
          // The index is checked, then marked as seen, then its expression is read.
          if (!IntIn(&i, 0, m - 1, "constraint") || !Once(seen_c_, i, "C") || !Expr(&root, 0)) return false;
          handler_.OnConstraint(i, root);
          break;
        case 'L':
          context_ = "an L segment";
          if (!IntIn(&i, 0, h_.n_lcons - 1, "logical constraint") || !Once(seen_l_, i, "L") || !Expr(&root, 0))
            return false;
          handler_.OnLogical(i, root);
          break;
        case 'O': {
          context_ = "an O segment";
          int sense;
          if (!IntIn(&i, 0, h_.n_objs - 1, "objective") || !IntIn(&sense, 0, 1, "objective sense") ||
              !Once(seen_o_, i, "O") || !Expr(&root, 0))
            return false;
          handler_.OnObjective(i, sense == 1, root);
          break;
        }
        case 'V': {
          context_ = "a V segment";
          // The count is read only to move past it.
          long long use;  // where the variable is used; not needed for the expansion
          // Defined variable indices follow the n ordinary ones; a V segment has at most n linear
          // terms.
          if (!IntIn(&i, n, n + h_.n_defined() - 1, "defined variable") || !IntIn(&k, 0, n, "term count") ||
              !Int(&use))
            return false;
          // Checked before the terms are read, so the message names the duplicate and not some
          // later problem.
          if (defined_[static_cast<std::size_t>(i - n)]) return Fail("second V segment for " + std::to_string(i));
          if (!Terms(k, n, true) || !Expr(&root, 0)) return false;
          // Marking comes after the expression, so a V segment cannot refer to its own variable.
          defined_[static_cast<std::size_t>(i - n)] = 1;
          handler_.OnDefinedVariable(i, terms_, root);
          break;
        }
        case 'd':
        case 'x': {
          const bool primal = c == 'x';
          context_ = primal ? "the x segment" : "the d segment";
          // x entries index variables, d entries index constraints.
          const int limit = primal ? n : m;
          if (!IntIn(&k, 0, limit, "entry count")) return false;
          if (!Terms(k, limit, true)) return false;
          for (const NlTerm& t : terms_) {
            if (primal) handler_.OnPrimalStart(t.var, t.coef);
            else handler_.OnDualStart(t.var, t.coef);
          }
          break;
        }
        case 'r':
        case 'b': {
          const bool rows = c == 'r';
          context_ = rows ? "the r segment" : "the b segment";
          // Each of r and b may appear at most once.
          if (rows ? seen_r_ : seen_b_) return Fail(std::string("second ") + context_);
          (rows ? seen_r_ : seen_b_) = true;
          // Bounds carry no indices: one per constraint (r) or per variable (b), in order.
          const int count = rows ? m : n;
          for (int t = 0; t < count; ++t) {
            NlBound b;
            if (!Bound(&b)) return false;
            if (rows) handler_.OnConstraintBound(t, b);
            else handler_.OnVariableBound(t, b);
          }
          break;
        }
        case 'k': {
          context_ = "the k segment";
          // The k segment is read and its counts are checked to never decrease, but nothing from
          // it reaches the handler.
          if (!IntIn(&k, 0, n, "column count")) return false;
          long long last = 0;
          for (int t = 0; t < k; ++t) {
            long long v = 0;
            if (!Int(&v)) return false;
            if (v < last) return Fail("column counts of the k segment decrease");
            last = v;
          }
          break;
        }
        case 'J':
        case 'G': {
          const bool jac = c == 'J';
          context_ = jac ? "a J segment" : "a G segment";
          // J indices run over constraints, G indices over objectives; both kinds of term index
          // variables.
          if (!IntIn(&i, 0, (jac ? m : h_.n_objs) - 1, jac ? "constraint" : "objective") ||
              !IntIn(&k, 0, n, "term count") || !Terms(k, n, true))
            return false;
          if (jac) handler_.OnConstraintLinear(i, terms_);
          else handler_.OnObjectiveLinear(i, terms_);
          break;
        }
        case 'S':
          return FailAt(at, "suffixes (S segment) are not supported");
        case 'F':
          return FailAt(at, "imported functions (F segment) are not supported");
        default:
          return FailAt(at, "unknown segment " + Printable(c));
      }
    }
  }

  bool Complete() {
    context_ = "the end";
    // The check stops at the first index never marked and names it.
    auto missing = [this](const std::vector<char>& seen, const char* what) {
      const auto it = std::find(seen.begin(), seen.end(), 0);
      if (it == seen.end()) return true;
      return Fail(std::string("no ") + what + " segment for " + std::to_string(it - seen.begin()));
    };
    if (!missing(seen_c_, "C") || !missing(seen_o_, "O") || !missing(seen_l_, "L")) return false;
    // r and b are required only when there are constraints or variables for them to bound; V, x,
    // d, k, J and G segments are optional.
    if (h_.n_cons > 0 && !seen_r_) return Fail("no r segment");
    if (h_.n_vars > 0 && !seen_b_) return Fail("no b segment");
    return true;
  }

  // Upper limit on any header count.
  static constexpr long long kMaxCount = 1000000000;

  std::string_view data_;
  const std::string& name_;
  NlHandler& handler_;
  NlExprPool& pool_;
  NlHeader h_;
  std::size_t pos_ = 0;
  // Lines are counted from 1; HeaderLine sets them directly while the header is read.
  std::int64_t line_ = 1;
  bool binary_ = false, in_header_ = true;
  // Names the part being read in early-end and number messages.
  const char* context_ = "the header";
  std::string error_;
  // Operand indices of the operators being read, nested levels stacked one after another.
  std::vector<std::int32_t> stack_;
  std::vector<NlTerm> terms_;
  // One mark per variable: the stamp number of the last Terms call that listed it.
  std::vector<int> stamp_;
  int stamp_no_ = 0;
  // One flag per constraint, objective, logical constraint and defined variable, set once its
  // segment is read.
  std::vector<char> seen_c_, seen_o_, seen_l_, defined_;
  bool seen_r_ = false, seen_b_ = false;
};

}  // namespace

const NlOpInfo* NlOp(int code) {
  // Out-of-range codes return null before the table is indexed.
  if (code < 0 || code > kNlMaxOpcode) return nullptr;
  const NlOpInfo& e = kOps[static_cast<std::size_t>(code)];
  // An empty name marks an opcode that the table leaves undefined.
  return e.name[0] == '\0' ? nullptr : &e;
}

// Example: nlvb 2, nlvbi 1, nlvc 5, nlvci 1, nlvo 3, nlvoi 0, n_vars 10, nbv 1, niv 2. Then j = 1
// and j = 4 are integer, as the last of their blocks, j = 6 is not, and j = 7 ... 9 are the binary
// and integer tail.
bool NlVariableIsInteger(const NlHeader& h, int j) {
  // Block boundaries in file order; the integer blocks are [a, b).
  const int both = h.nlvb, in_cons = std::max(h.nlvc, h.nlvb), nonlinear = std::max(h.nlvc, h.nlvo);
  if (j < both) return j >= both - h.nlvbi;
  if (j < in_cons) return j >= in_cons - h.nlvci;
  if (j < nonlinear) return j >= nonlinear - h.nlvoi;
  // Past the nonlinear blocks, only the last nbv + niv variables count as integer.
  return j >= h.n_vars - h.nbv - h.niv;
}

std::string NlPlace(const std::string& file, bool binary, std::int64_t where) {
  return file + (binary ? ": offset " : ": line ") + std::to_string(where);
}

bool ReadNlText(std::string_view data, const std::string& name, NlHandler& handler, NlExprPool& pool,
                std::string* error) {
  Reader r(data, name, handler, pool);
  return r.Run(error);
}

bool ReadNl(const std::string& path, NlHandler& handler, NlExprPool& pool, std::string* error) {
  // Binary mode keeps "\r\n" and raw bytes unchanged for both forms.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // The whole file is read into memory; the Reader refers to it only during the call below.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": read failed";
    return false;
  }
  return ReadNlText(data, path, handler, pool, error);
}

}  // namespace luvo
