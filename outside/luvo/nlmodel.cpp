/*
 * Reads an AMPL .nl model into an NlModel and translates it into an instance ModelSpec.
 * ModelBuilder receives the reader's callbacks and stores each item at its index in vectors sized
 * from the header. Translator then makes one column per variable plus a final objective variable,
 * and builds rows in a fixed order: constraints, the upper halves of ranges, logical constraints,
 * then the objective. Each row's nonlinear part becomes postfix code over a shared, deduplicated
 * constant pool. Per-node stack needs and polynomial degrees are memoised, and the model type
 * follows from code presence, degree and integrality.
 */
#include "outside/luvo/nlmodel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace luvo {

namespace {

// ---------------------------------------------------------------------------------------------
// Collecting the model.

class ModelBuilder : public NlHandler {
 public:
  // Keeps a reference, so the model must outlive the builder; the two Read functions reset the
  // model before building.
  explicit ModelBuilder(NlModel* m) : m_(*m) {}
  void OnHeader(const NlHeader& h) override {
    m_.header = h;
    // Every vector is sized here, and later callbacks index into them without a range check, so
    // this callback must come first.
    m_.cons.assign(static_cast<std::size_t>(h.n_cons), {});
    // A logical root of -1 means no expression; Row emits no code for a negative root.
    m_.logical.assign(static_cast<std::size_t>(h.n_lcons), -1);
    m_.objs.assign(static_cast<std::size_t>(h.n_objs), {});
    m_.defined.assign(static_cast<std::size_t>(h.n_defined()), {});
    m_.var_bounds.assign(static_cast<std::size_t>(h.n_vars), {});
    // Start values default to 0 for variables the file gives no start for.
    m_.x0.assign(static_cast<std::size_t>(h.n_vars), 0.0);
  }
  void OnConstraint(int i, std::int32_t root) override { m_.cons[Ix(i)].root = root; }
  void OnObjective(int i, bool maximize, std::int32_t root) override {
    m_.objs[Ix(i)].root = root;
    m_.objs[Ix(i)].maximize = maximize;
  }
  void OnLogical(int i, std::int32_t root) override { m_.logical[Ix(i)] = root; }
  void OnDefinedVariable(int v, std::span<const NlTerm> linear, std::int32_t root) override {
    // Defined variables are numbered after the n_vars ordinary ones: with n_vars 10, variable 12
    // lands in slot 2.
    NlModel::Defined& d = m_.defined[Ix(v - m_.header.n_vars)];
    d.root = root;
    d.linear.assign(linear.begin(), linear.end());
  }
  void OnConstraintBound(int i, const NlBound& b) override { m_.cons[Ix(i)].bound = b; }
  void OnVariableBound(int j, const NlBound& b) override { m_.var_bounds[Ix(j)] = b; }
  void OnPrimalStart(int j, double value) override { m_.x0[Ix(j)] = value; }
  // Dual starts are accepted and dropped; the translation has no place for them.
  void OnDualStart(int, double) override {}
  // Terms are appended, so repeated calls for one constraint or objective accumulate.
  void OnConstraintLinear(int i, std::span<const NlTerm> terms) override { Append(m_.cons[Ix(i)].linear, terms); }
  void OnObjectiveLinear(int i, std::span<const NlTerm> terms) override { Append(m_.objs[Ix(i)].linear, terms); }

 private:
  static std::size_t Ix(int i) { return static_cast<std::size_t>(i); }
  static void Append(std::vector<NlTerm>& to, std::span<const NlTerm> terms) {
    to.insert(to.end(), terms.begin(), terms.end());
  }
  NlModel& m_;
};

// ---------------------------------------------------------------------------------------------
// Translation.

constexpr std::uint8_t kPushV = 1, kPushI = 2, kStore = 3, kAdd = 4, kAddV = 5, kSub = 7, kSubV = 8, kMul = 10,
                       kDiv = 13, kUmin = 16, kHeader = 18, kCallArg1 = 20, kCallArg2 = 21, kCallArgN = 22,
                       kFuncArgN = 23, kMulIAdd = 24, kPushZero = 25;
// Function numbers passed as the operand of the call instructions; Emit chooses among the four
// power variants.
constexpr int kFnTrunc = 5, kFnMax = 8, kFnPower = 21, kFnRelNe = 62, kFnRPower = 64, kFnCvPower = 74,
              kFnVcPower = 75;
// The link's tree builder holds at most this many operands.
constexpr int kMaxStack = 200;
// Limits that keep the expansion of defined variables from running away.
constexpr int kMaxEmitDepth = 5000;
// Checked both while emitting and after each row, bounding the code that defined-variable
// expansion can produce.
constexpr std::size_t kMaxCode = 50000000;

// Sets *v for a plain number and for node kind 16 over a number: kind 16 over 3 yields -3.
bool IsNumber(const NlExprPool& p, std::int32_t k, double* v) {
  const NlNode& n = p[k];
  if (n.kind == kNlNumber) {
    *v = n.value;
    return true;
  }
  if (n.kind == 16 && p[p.Arg(n, 0)].kind == kNlNumber) {  // a negated number
    *v = -p[p.Arg(n, 0)].value;
    return true;
  }
  return false;
}

// Used once per translation: Run fills the NlTranslation passed to the constructor, and the
// private state tracks the row currently being built.
class Translator {
 public:
  Translator(const NlModel& nl, NlTranslation* out) : nl_(nl), p_(nl.pool), out_(*out) {}

  bool Run(std::string* error) {
    const NlHeader& h = nl_.header;
    const int n = h.n_vars, m = h.n_cons;
    // Memo conventions: need_ 0 and degree_ -1 mean not yet measured; mark_ holds a per-variable
    // row stamp.
    need_.assign(p_.nodes.size(), 0);
    mark_.assign(static_cast<std::size_t>(n), 0);
    degree_.assign(p_.nodes.size(), -1);
    // Defined variables refer only to earlier ones: measuring them in their order keeps the
    // recursion of the measures as deep as one expression, however long the chain.
    for (const NlModel::Defined& d : nl_.defined) {
      if (d.root < 0) continue;
      Need(d.root);
      Degree(d.root);
    }
    ModelSpec& ms = out_.model;
    // Rows: constraints, range upper rows, logical constraints, the objective.
    for (int i = 0; i < m; ++i) {
      // BoundKind 0 is a two-sided range, which takes a second row for its upper side.
      if (BoundKind(nl_.cons[static_cast<std::size_t>(i)].bound) == 0) ++out_.num_ranges;
    }
    // With 3 constraints, 1 range and 2 logical constraints there are 3 + 1 + 2 + 1 = 7 rows, the
    // objective being row 7.
    const int rows = m + out_.num_ranges + h.n_lcons + 1;
    ms.rows.assign(static_cast<std::size_t>(rows), {});
    out_.row_origin.assign(static_cast<std::size_t>(rows), RowOrigin::kConstraint);
    out_.row_source.assign(static_cast<std::size_t>(rows), 0);
    // One column per variable, plus column n for the objective variable z.
    ms.cols.assign(static_cast<std::size_t>(n + 1), {});
    bool discrete = false;
    for (int j = 0; j < n; ++j) {
      ColSpec& c = ms.cols[static_cast<std::size_t>(j)];
      const NlBound& b = nl_.var_bounds[static_cast<std::size_t>(j)];
      c.lower = kMinusInf;
      c.upper = kPlusInf;
      // Bound kinds: 0 both sides, 1 upper only, 2 lower only, 4 fixed; any other kind leaves the
      // column free.
      switch (b.kind) {
        case 0: c.lower = Lower(b.lower), c.upper = Upper(b.upper); break;
        case 1: c.upper = Upper(b.upper); break;
        case 2: c.lower = Lower(b.lower); break;
        case 4: c.lower = c.upper = b.lower; break;
        default: break;
      }
      if (b.kind == 4 && !std::isfinite(b.lower)) return Fail(error, "variable " + std::to_string(j) + " is fixed at an infinite value");
      c.level = nl_.x0[static_cast<std::size_t>(j)];
      if (NlVariableIsInteger(h, j)) {
        discrete = true;
        // An integer variable bounded by exactly [0, 1] gets type 1; every other integer variable
        // gets type 2.
        c.type = c.lower == 0 && c.upper == 1 ? 1 : 2;
      }
    }
    ColSpec& z = ms.cols[static_cast<std::size_t>(n)];
    z.lower = kMinusInf;
    z.upper = kPlusInf;
    // Both are 1-based: column n + 1 and the last row.
    out_.obj_var = n + 1;
    out_.obj_row = rows;

    // The upper rows of ranges, and after them the logical rows, take numbers from m onward.
    int range_row = m;
    for (int i = 0; i < m; ++i) {
      const NlModel::Constraint& c = nl_.cons[static_cast<std::size_t>(i)];
      const int kind = BoundKind(c.bound);
      if (kind == 4 && !std::isfinite(c.bound.lower))
        return Fail(error, "constraint " + std::to_string(i) + " is an equation with an infinite right-hand side");
      // Indexed by BoundKind: kind 1 gives =L= with the upper side as rhs, kind 3 gives =N= with
      // rhs 0, and a range first becomes =G= on its lower side.
      const int types[] = {1, 2, 1, 3, 0};  // range as =G=, upper =L=, lower =G=, free =N=, equal =E=
      const double rhs = kind == 1 ? c.bound.upper : kind == 3 ? 0.0 : c.bound.lower;
      if (!Row(i, types[kind], rhs, c.root, c.linear, RowOrigin::kConstraint, i, error)) return false;
    }
    // The <= rows of the ranges after all constraints, so that rows are built in their order.
    for (int i = 0; i < m; ++i) {
      const NlModel::Constraint& c = nl_.cons[static_cast<std::size_t>(i)];
      // The range's second row repeats the expression and linear terms as =L= against the upper
      // side.
      if (BoundKind(c.bound) == 0 &&
          !Row(range_row++, 2, c.bound.upper, c.root, c.linear, RowOrigin::kRangeUpper, i, error))
        return false;
    }
    for (int l = 0; l < h.n_lcons; ++l) {
      // A logical row is =E= with rhs 1 and no linear terms; Row appends a kFnRelNe call against
      // zero to its expression.
      if (!Row(range_row++, 0, 1.0, nl_.logical[static_cast<std::size_t>(l)], {}, RowOrigin::kLogical, l, error))
        return false;
    }
    // Only the first objective is translated; any further objectives are ignored.
    out_.has_objective = !nl_.objs.empty();
    if (out_.has_objective) {
      const NlModel::Objective& o = nl_.objs[0];
      out_.maximize = o.maximize;
      if (!Row(rows - 1, 0, 0.0, o.root, o.linear, RowOrigin::kObjective, 0, error)) return false;
    } else {
      // Without an objective the last row is still marked as the objective row, with no code and
      // only z's entry.
      out_.row_origin[static_cast<std::size_t>(rows - 1)] = RowOrigin::kObjective;
    }
    // The objective variable's own entry.
    z.entries.push_back({rows, -1.0, false});

    // Types follow kTypeNames: LP or MIP without code, QCP or MIQCP when every row is at most
    // quadratic, otherwise NLP or MINLP.
    const bool nonlinear = !ms.code.empty();
    if (!nonlinear) out_.model_type = discrete ? 2 : 1;
    else if (quadratic_) out_.model_type = discrete ? 13 : 12;
    else out_.model_type = discrete ? 11 : 4;
    return true;
  }

 private:
  // Messages start with the model's file name, so a failure is a single line.
  bool Fail(std::string* error, const std::string& problem) {
    *error = nl_.file + ": " + problem;
    return false;
  }
  bool FailAt(std::string* error, std::int64_t where, const std::string& problem) {
    *error = NlPlace(nl_.file, nl_.header.binary, where) + ": " + problem;
    return false;
  }
  static double Lower(double v) { return v == -INFINITY ? kMinusInf : v; }
  static double Upper(double v) { return v == INFINITY ? kPlusInf : v; }
  // The bound kind after infinite sides are taken as absent.
  static int BoundKind(const NlBound& b) {
    switch (b.kind) {
      case 0: {
        const bool lo = b.lower != -INFINITY, up = b.upper != INFINITY;
        return lo && up ? 0 : up ? 1 : lo ? 2 : 3;
      }
      case 1: return b.upper == INFINITY ? 3 : 1;
      case 2: return b.lower == -INFINITY ? 3 : 2;
      default: return b.kind;
    }
  }

  // One row of the instance (0-based r): nonlinear code from `root` plus the linear terms.
  bool Row(int r, int type, double rhs, std::int32_t root, const std::vector<NlTerm>& linear, RowOrigin origin,
           int source, std::string* error) {
    ModelSpec& ms = out_.model;
    RowSpec& row = ms.rows[static_cast<std::size_t>(r)];
    out_.row_origin[static_cast<std::size_t>(r)] = origin;
    out_.row_source[static_cast<std::size_t>(r)] = source;
    row.type = type;
    // A fresh stamp makes the marks left by earlier rows stale without clearing mark_.
    ++stamp_;
    nl_vars_.clear();
    double constant = 0;
    const bool logical = origin == RowOrigin::kLogical;
    // A root that is a number, possibly negated, is moved into the rhs instead of becoming code;
    // logical rows always need code.
    if (root >= 0 && !(IsNumber(p_, root, &constant) && !logical)) {
      // Clears the value IsNumber may have stored when a logical row's root is a number.
      constant = 0;
      // One row of degree above 2 clears quadratic_ for the whole model; nothing sets it back.
      if (Degree(root) < 0 || Degree(root) > 2) quadratic_ = false;
      // The code of every nonlinear row opens with kHeader and closes with kStore.
      Put(kHeader, 0);
      // Stack depth is counted per row, and its peak is checked against kMaxStack after the row's
      // code is emitted.
      depth_ = 0;
      max_depth_ = 0;
      if (!Emit(root, 0, error)) return false;
      if (logical) {
        // Pushes zero and calls kFnRelNe on two operands; the net stack effect is zero.
        Put(kPushZero, 0);
        Push(1);
        Put(kCallArg2, kFnRelNe);
        Pop(1);
      }
      // Linear terms of variables that also occur nonlinearly belong to the code.
      for (const NlTerm& t : linear) {
        // Only variables marked while emitting this row's code move their linear terms into the
        // code; the others stay plain Jacobian coefficients.
        if (mark_[static_cast<std::size_t>(t.var)] != stamp_ || t.coef == 0) continue;
        // A coefficient of 1 or -1 uses kAddV or kSubV without pushing; any other coefficient
        // pushes the variable and multiplies-adds a pooled constant, with a peak of one extra
        // entry.
        if (t.coef == 1 || t.coef == -1) {
          Put(t.coef == 1 ? kAddV : kSubV, t.var + 1);
        } else {
          Put(kPushV, t.var + 1);
          Push(1);
          Put(kMulIAdd, Const(t.coef));
          Pop(1);
        }
      }
      if (max_depth_ > kMaxStack)
        return FailAt(error, p_[root].where,
                      "the expression of row " + std::to_string(r + 1) + " needs " + std::to_string(max_depth_) +
                          " stack entries, more than the " + std::to_string(kMaxStack) + " the instance allows");
      if (ms.code.size() > kMaxCode)
        return FailAt(error, p_[root].where, "the code of row " + std::to_string(r + 1) + " grows beyond " +
                                                 std::to_string(kMaxCode) + " instructions");
      // Stores the row's value under its 1-based number.
      Put(kStore, r + 1);
    }
    // A constant root of 2 with rhs 5 leaves rhs 3.
    row.rhs = rhs - constant;
    // Jacobian entries: the linear terms, flagged nonlinear where the variable is in the code,
    // then the variables of the code without a linear term.
    for (const NlTerm& t : linear) {
      const bool nl = mark_[static_cast<std::size_t>(t.var)] == stamp_;
      // The negated stamp can never equal the positive current stamp, so the second loop skips
      // variables already entered.
      if (nl) mark_[static_cast<std::size_t>(t.var)] = -stamp_;  // entered
      // A zero coefficient is kept only when the variable also occurs in the code.
      if (t.coef == 0 && !nl) continue;
      ms.cols[static_cast<std::size_t>(t.var)].entries.push_back({r + 1, t.coef, nl});
    }
    // Variables that occur only in the code get an entry with coefficient 0, flagged nonlinear.
    for (std::int32_t j : nl_vars_) {
      if (mark_[static_cast<std::size_t>(j)] == stamp_)
        ms.cols[static_cast<std::size_t>(j)].entries.push_back({r + 1, 0.0, true});
    }
    return true;
  }

  void Put(std::uint8_t op, std::int32_t operand) { out_.model.code.push_back({op, operand}); }
  void Push(int k) {
    depth_ += k;
    max_depth_ = std::max(max_depth_, depth_);
  }
  void Pop(int k) { depth_ -= k; }

  // The key is the bit pattern and indices are 1-based: the first 2.5 gets index 1, and later 2.5s
  // reuse it.
  int Const(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const auto [it, inserted] = consts_.try_emplace(bits, static_cast<int>(out_.model.pool.size()) + 1);
    if (inserted) out_.model.pool.push_back(v);
    return it->second;
  }

  // Records each variable once per row, in first-use order, for the Jacobian loop in Row.
  void UseVar(std::int32_t j) {
    int& m = mark_[static_cast<std::size_t>(j)];
    if (m != stamp_) {
      m = stamp_;
      nl_vars_.push_back(j);
    }
  }

  // Stack entries the code of node k needs, an estimate that decides which operand of an
  // addition or multiplication goes first (the real depth is counted while emitting).
  int Need(std::int32_t k) {
    int& memo = need_[static_cast<std::size_t>(k)];
    if (memo > 0) return memo;
    const NlNode& n = p_[k];
    int need = 1;
    // A defined variable needs its expression's depth, and at least 2 when a linear part pushes a
    // variable on top of the result.
    if (n.kind == kNlVariable && n.index >= nl_.header.n_vars) {
      const NlModel::Defined& d = nl_.defined[static_cast<std::size_t>(n.index - nl_.header.n_vars)];
      need = std::max(Need(d.root), d.linear.empty() ? 1 : 2);
    } else if (n.kind >= 0) {
      // Argument i is evaluated with i earlier results already on the stack, hence its need plus
      // i.
      for (int i = 0; i < n.nargs; ++i) need = std::max(need, Need(p_.Arg(n, i)) + i);
      // For two-argument kinds 0 and 2, Emit may put the deeper operand first: needs 3 and 1 give
      // 3, and needs 3 and 3 give 4.
      if (n.nargs == 2 && (n.kind == 0 || n.kind == 2)) {
        const int a = Need(p_.Arg(n, 0)), b = Need(p_.Arg(n, 1));
        need = std::max(std::max(a, b), std::min(a, b) + 1);
      }
    }
    memo = need;
    return need;
  }

  // Polynomial degree of node k: 0 constant, 1 linear, 2 quadratic, 3 anything higher or not
  // a polynomial.
  int Degree(std::int32_t k) {
    int& memo = degree_[static_cast<std::size_t>(k)];
    if (memo >= 0) return memo;
    const NlNode& n = p_[k];
    auto arg = [&](int i) { return Degree(p_.Arg(n, i)); };
    int d = 3;
    double c;
    switch (n.kind) {
      case kNlNumber: d = 0; break;
      case kNlVariable:
        if (n.index < nl_.header.n_vars) {
          d = 1;
        } else {
          const NlModel::Defined& def = nl_.defined[static_cast<std::size_t>(n.index - nl_.header.n_vars)];
          // A defined variable has its expression's degree, and at least 1 when it has a linear
          // part.
          d = std::max(Degree(def.root), def.linear.empty() ? 0 : 1);
        }
        break;
      case 0: case 1: d = std::max(arg(0), arg(1)); break;
      // Degrees add under kind 2 and are capped at 3: 1 + 1 gives 2, and 2 + 1 gives 3.
      case 2: d = std::min(3, arg(0) + arg(1)); break;
      // Kind 3 keeps the degree of argument 0 only when argument 1 is constant.
      case 3: d = arg(1) == 0 ? arg(0) : 3; break;
      case 16: d = arg(0); break;
      case 54:
        d = 0;
        for (int i = 0; i < n.nargs; ++i) d = std::max(d, arg(i));
        break;
      case 77: d = std::min(3, 2 * arg(0)); break;
      case 5: case 76:
        // A constant exponent of 0, 1 or 2 multiplies the base's degree: x to the 2 is 2, and
        // (x*y) to the 2 is capped at 3.
        if (IsNumber(p_, p_.Arg(n, 1), &c) && (c == 0 || c == 1 || c == 2))
          d = std::min(3, static_cast<int>(c) * arg(0));
        else d = arg(0) == 0 && arg(1) == 0 ? 0 : 3;
        break;
      // Any other operator is constant when all of its arguments are, and 3 otherwise.
      default: {
        d = 0;
        for (int i = 0; i < n.nargs; ++i) d = std::max(d, arg(i));
        if (d > 0) d = 3;
      }
    }
    memo = d;
    return d;
  }

  bool Unsupported(std::int32_t k, std::string* error, const char* what = "has no counterpart in the function library") {
    const NlNode& n = p_[k];
    return FailAt(error, n.where, std::string("operator ") + NlOp(n.kind)->name + " (o" + std::to_string(n.kind) +
                                      ") of model " + nl_.file + " " + what);
  }

  // Postfix code of node k.
  bool Emit(std::int32_t k, int level, std::string* error) {
    // Level counts recursion, including the expansion of defined variables, so a deep chain fails
    // with a message instead of recursing without bound.
    if (level > kMaxEmitDepth)
      return FailAt(error, p_[k].where, "expression with its defined variables nested deeper than " +
                                           std::to_string(kMaxEmitDepth) + " levels");
    if (out_.model.code.size() > kMaxCode)
      return FailAt(error, p_[k].where, "the code grows beyond " + std::to_string(kMaxCode) + " instructions");
    const NlNode& n = p_[k];
    auto sub = [&](int i) { return Emit(p_.Arg(n, i), level + 1, error); };
    if (n.kind == kNlNumber) {
      // Zero is pushed by kPushZero and needs no pool entry.
      if (n.value == 0) Put(kPushZero, 0);
      else Put(kPushI, Const(n.value));
      Push(1);
      return true;
    }
    if (n.kind == kNlVariable) {
      if (n.index < nl_.header.n_vars) {
        Put(kPushV, n.index + 1);
        Push(1);
        UseVar(n.index);
        return true;
      }
      // A defined variable is expanded where it is used: its expression plus its linear part.
      const NlModel::Defined& d = nl_.defined[static_cast<std::size_t>(n.index - nl_.header.n_vars)];
      // Code is repeated at every use of a defined variable, so repeated use multiplies the code
      // size that kMaxCode bounds.
      if (!Emit(d.root, level + 1, error)) return false;
      for (const NlTerm& t : d.linear) {
        UseVar(t.var);
        if (t.coef == 1 || t.coef == -1) {
          Put(t.coef == 1 ? kAddV : kSubV, t.var + 1);
          continue;
        }
        Put(kPushV, t.var + 1);
        Push(1);
        Put(kMulIAdd, Const(t.coef));
        Pop(1);
      }
      return true;
    }
    const NlOpInfo& op = *NlOp(n.kind);
    double c = 0;
    switch (op.target) {
      case NlTarget::kNone:
        return Unsupported(k, error);
      case NlTarget::kAdd:
      case NlTarget::kMul: {
        // Both are commutative: the operand that needs the deeper stack goes first.
        const int first = Need(p_.Arg(n, 1)) > Need(p_.Arg(n, 0)) ? 1 : 0;
        if (!sub(first) || !sub(1 - first)) return false;
        Put(op.target == NlTarget::kAdd ? kAdd : kMul, 0);
        // A binary operation takes two entries and leaves one.
        Pop(1);
        return true;
      }
      case NlTarget::kSub:
      case NlTarget::kDiv:
        if (!sub(0) || !sub(1)) return false;
        Put(op.target == NlTarget::kSub ? kSub : kDiv, 0);
        Pop(1);
        return true;
      case NlTarget::kNeg:
        if (!sub(0)) return false;
        Put(kUmin, 0);
        return true;
      case NlTarget::kCall1:
        if (!sub(0)) return false;
        Put(kCallArg1, op.function);
        return true;
      case NlTarget::kCall2:
      case NlTarget::kRound:
        if (!sub(0) || !sub(1)) return false;
        Put(kCallArg2, op.function);
        Pop(1);
        return true;
      case NlTarget::kCallN:
        // A single argument gives no call: its own code is the result.
        if (n.nargs == 1) return sub(0);  // a list of one: min and max of it are itself
        for (int i = 0; i < n.nargs; ++i)
          if (!sub(i)) return false;
        // kFuncArgN carries the argument count ahead of the call; n results collapse into one,
        // hence Pop(n - 1).
        Put(kFuncArgN, n.nargs);
        Put(kCallArgN, op.function);
        Pop(n.nargs - 1);
        return true;
      case NlTarget::kSum:
      case NlTarget::kFold2:
        // Folds left: for a, b, c the code is a, b, op, c, op, so at most two partial results are
        // on the stack at once.
        if (!sub(0)) return false;
        for (int i = 1; i < n.nargs; ++i) {
          if (!sub(i)) return false;
          if (op.target == NlTarget::kSum) Put(kAdd, 0);
          else Put(kCallArg2, op.function);
          Pop(1);
        }
        return true;
      case NlTarget::kLess:  // max(a - b, 0)
        if (!sub(0) || !sub(1)) return false;
        Put(kSub, 0);
        Pop(1);
        Put(kPushZero, 0);
        Push(1);
        Put(kCallArg2, kFnMax);
        Pop(1);
        return true;
      case NlTarget::kIntDiv:
        if (!sub(0) || !sub(1)) return false;
        Put(kDiv, 0);
        // Divides, then truncates the quotient.
        Put(kCallArg1, kFnTrunc);
        Pop(1);
        return true;
      case NlTarget::kTrunc:
        // Only a digit count of exactly 0 is translated.
        if (!IsNumber(p_, p_.Arg(n, 1), &c) || c != 0) return Unsupported(k, error, "with digits other than 0 has no counterpart in the function library");
        if (!sub(0)) return false;
        Put(kCallArg1, kFnTrunc);
        return true;
      case NlTarget::kPowConst:
      case NlTarget::kPowVar: {
        int fn = kFnRPower;
        // x^3 calls kFnPower and x^0.5 calls kFnVcPower; with a non-number exponent, 2^x calls
        // kFnCvPower and x^y calls kFnRPower.
        if (IsNumber(p_, p_.Arg(n, 1), &c)) fn = c == std::trunc(c) && std::fabs(c) < 1e9 ? kFnPower : kFnVcPower;
        else if (op.target == NlTarget::kPowConst) return Unsupported(k, error, "with an exponent that is no number");
        else if (IsNumber(p_, p_.Arg(n, 0), &c)) fn = kFnCvPower;
        if (!sub(0) || !sub(1)) return false;
        Put(kCallArg2, fn);
        Pop(1);
        return true;
      }
      case NlTarget::kConstPow:
        if (!sub(0) || !sub(1)) return false;
        Put(kCallArg2, kFnCvPower);
        Pop(1);
        return true;
    }
    // Reached only by a target value that the switch above does not list.
    return Unsupported(k, error);
  }

  const NlModel& nl_;
  const NlExprPool& p_;
  NlTranslation& out_;
  std::vector<int> need_, mark_, degree_;
  std::vector<std::int32_t> nl_vars_;
  std::unordered_map<std::uint64_t, int> consts_;
  // Incremented by every Row call; mark_ compares against it.
  int stamp_ = 0;
  int depth_ = 0, max_depth_ = 0;
  // Starts true and is cleared by the first row whose expression has degree 3.
  bool quadratic_ = true;
};

const char* const kTypeNames[16] = {"NONE", "LP",   "MIP",    "RMIP",  "NLP", "MCP",   "MPEC",   "RMPEC",
                                    "CNS",  "DNLP", "RMINLP", "MINLP", "QCP", "MIQCP", "RMIQCP", "EMP"};

}  // namespace

// The model is reset first, so a failed read never leaves data from an earlier model; the
// expression pool is filled by the reader itself.
bool ReadNlModel(const std::string& path, NlModel* model, std::string* error) {
  *model = NlModel{};
  model->file = path;
  ModelBuilder b(model);
  return ReadNl(path, b, model->pool, error);
}

bool ReadNlModelText(std::string_view data, const std::string& name, NlModel* model, std::string* error) {
  *model = NlModel{};
  model->file = name;
  ModelBuilder b(model);
  return ReadNlText(data, name, b, model->pool, error);
}

// Output is reset before the translation, so on failure it holds only what was built before the
// error.
bool TranslateNlModel(const NlModel& nl, NlTranslation* out, std::string* error) {
  *out = NlTranslation{};
  Translator t(nl, out);
  return t.Run(error);
}

const char* ModelTypeName(int code) { return code >= 0 && code < 16 ? kTypeNames[code] : "?"; }

int ModelTypeCode(const std::string& name) {
  std::string upper = name;
  // Matching ignores case: "minlp" gives 11, and an unknown name gives -1.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (int k = 0; k < 16; ++k)
    if (upper == kTypeNames[k]) return k;
  return -1;
}

}  // namespace luvo
