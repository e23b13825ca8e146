/*
 * Runs a row's stack code forward at a point and handles the errors of the math library.
 * fwrvEvalNew checks each instruction's stack need, room and operand before it touches the stack,
 * applies arithmetic inline and sends divisions and function calls through function_eval on the
 * given context, whose result replaces the call's arguments. link_eval_error_callback sorts
 * library errors, counting the reported ones in the process-wide EvalErrors record and ending the
 * process on a system error. RunMathContext gives one initialised context for the whole run.
 */
#include "expr/evaluator.h"

#include <cstdlib>

#include "link/lvostate.h"

namespace qlink {

namespace {

// Leaves the message alone when the caller passed none; the text names the 1-based instruction
// position.
void Refuse(std::string* message, std::string_view why, std::int32_t position) {
  if (message == nullptr) return;
  *message = "*** fwrvEvalNew: ";
  *message += why;
  *message += " at instruction ";
  *message += std::to_string(position);
}

}  // namespace

int fwrvEvalNew(mathnew_context& context, std::int32_t first, std::int32_t last,
                const std::vector<Instruction>& code, const std::vector<double>& pool,
                const double* x, std::int32_t n, double* value, int* error_count,
                std::string* message) {
  context.mode = 0;
  *value = 999;
  if (message != nullptr) message->clear();
  // A range with first equal to last counts as empty too, so it returns at once with the value 999
  // and evaluates nothing.
  if (first >= last) return kEvalOk;
  if (first < 1 || static_cast<std::size_t>(last) > code.size()) {
    Refuse(message, "code range outside the instructions", first);
    return kEvalRefused;
  }
  double stack[kEvalStackSize];
  double args[kEvalMaxArgs];
  int sp = 0;  // number of values on the stack
  const auto pool_size = static_cast<std::int32_t>(pool.size());

  for (std::int32_t p = first; p <= last; ++p) {
    const Instruction& in = code[static_cast<std::size_t>(p - 1)];
    const std::int32_t k = in.operand;
    // What the opcode takes from the stack, what it pushes, and which operand it reads.
    int need = 0, push = 0;
    bool col = false, con = false;
    // Everything is checked in this first pass before the stack changes, so a refused instruction
    // leaves the stack as it was.
    switch (in.opcode) {
      case kOpPushV: case kOpUminV: push = 1; col = true; break;
      case kOpPushI: push = 1; con = true; break;
      case kOpPushZero: push = 1; break;
      case kOpStore: need = 1; break;
      case kOpAdd: case kOpSub: case kOpMul: case kOpDiv: case kOpCallArg2: need = 2; break;
      case kOpAddV: case kOpSubV: case kOpMulV: case kOpDivV: need = 1; col = true; break;
      case kOpAddI: case kOpSubI: case kOpMulI: case kOpDivI: need = 1; con = true; break;
      case kOpMulIAdd: need = 2; con = true; break;
      case kOpUmin: case kOpCallArg1: need = 1; break;
      case kOpCallArgN: {
        // The count of an n-argument call sits in the FuncArgN just before it; p > first keeps
        // that look-back inside the range being evaluated.
        const Instruction* prev = p > first ? &code[static_cast<std::size_t>(p - 2)] : nullptr;
        if (prev == nullptr || prev->opcode != kOpFuncArgN) {
          Refuse(message, "call of n arguments without their count", p);
          return kEvalRefused;
        }
        if (prev->operand < 1 || prev->operand > kEvalMaxArgs) {
          Refuse(message, "function call with more than 20 arguments", p);
          return kEvalRefused;
        }
        need = prev->operand;
        break;
      }
      default: break;  // NoOp, Header, End, FuncArgN and the opcodes 26 to 30
    }
    if (sp < need) {
      Refuse(message, "value taken from an empty stack", p);
      return kEvalRefused;
    }
    if (sp + push > kEvalStackSize) {
      Refuse(message, "code needs more than 200 stack values", p);
      return kEvalRefused;
    }
    // Column operands index x directly, since x[0] is unused and x[n] is the last column.
    if (col && (k < 1 || k > n)) {
      Refuse(message, "column outside the model", p);
      return kEvalRefused;
    }
    if (con && (k < 1 || k > pool_size)) {
      Refuse(message, "constant outside the pool", p);
      return kEvalRefused;
    }
    const double xv = col ? x[k] : 0.0;
    const double cv = con ? pool[static_cast<std::size_t>(k - 1)] : 0.0;

    // Function calls: arguments from the stack (the deepest first), the result in their place.
    int fn = -1, nargs = 0;
    switch (in.opcode) {
      case kOpPushV: stack[sp++] = xv; break;
      case kOpPushI: stack[sp++] = cv; break;
      case kOpPushZero: stack[sp++] = 0; break;
      case kOpUminV: stack[sp++] = -xv; break;
      case kOpStore: *value = stack[--sp]; break;
      case kOpAdd: stack[sp - 2] += stack[sp - 1]; --sp; break;
      case kOpSub: stack[sp - 2] -= stack[sp - 1]; --sp; break;
      case kOpMul: stack[sp - 2] *= stack[sp - 1]; --sp; break;
      case kOpAddV: stack[sp - 1] += xv; break;
      case kOpSubV: stack[sp - 1] -= xv; break;
      case kOpMulV: stack[sp - 1] *= xv; break;
      case kOpAddI: stack[sp - 1] += cv; break;
      case kOpSubI: stack[sp - 1] -= cv; break;
      case kOpMulI: stack[sp - 1] *= cv; break;
      // Second plus top times a constant: stack 3, 4 with constant 2 becomes 11.
      case kOpMulIAdd: stack[sp - 2] += stack[sp - 1] * cv; --sp; break;
      case kOpUmin: stack[sp - 1] = -stack[sp - 1]; break;
      case kOpDiv:
        fn = kFnDiv;
        nargs = 2;
        args[0] = stack[sp - 2];
        args[1] = stack[sp - 1];
        break;
      // The divisor is the operand, not a stack value, so only the dividend leaves the stack
      // below.
      case kOpDivV:
      case kOpDivI:
        fn = kFnDiv;
        nargs = 2;
        args[0] = stack[sp - 1];
        args[1] = in.opcode == kOpDivV ? xv : cv;
        break;
      case kOpCallArg1:
        fn = k;
        nargs = 1;
        args[0] = stack[sp - 1];
        break;
      case kOpCallArg2:
        fn = k;
        nargs = 2;
        args[0] = stack[sp - 2];
        args[1] = stack[sp - 1];
        break;
      case kOpCallArgN:
        fn = k;
        nargs = need;
        for (int a = 0; a < nargs; ++a) args[a] = stack[sp - nargs + a];
        break;
      default: break;
    }
    if (fn < 0) continue;
    context.mode = 0;
    context.num_args = nargs;
    const int rc = function_eval(context, fn, args);
    // Arguments taken off: the call's inputs that came from the stack.
    const int taken = in.opcode == kOpDivV || in.opcode == kOpDivI ? 1 : nargs;
    sp -= taken;
    stack[sp++] = context.result[0];
    // Codes 0 and 3 go on silently, 1 and 2 go on and are counted, any other code stops with the
    // result already on the stack.
    if (rc == 1 || rc == 2) {
      if (error_count != nullptr) ++*error_count;
    } else if (rc != 0 && rc != 3) {
      return kEvalFunctionStop;
    }
  }
  // Values left over mean the code pushed more than its Stores took.
  if (sp != 0) {
    if (message != nullptr) {
      *message = "*** fwrvEvalNew: after forward sweep stack level not zero s=";
      *message += std::to_string(sp);
    }
    return kEvalStackNotEmpty;
  }
  return kEvalOk;
}

EvalErrorReport& EvalErrors() {
  static EvalErrorReport report;
  return report;
}

// Overflows are ignored; domain, singular and loss-of-significance errors are counted and only the
// first limit of them logged, so with the default 5 the sixth is counted but not written. Gradient
// and Hessian errors return 0, unknown codes are passed back.
int link_eval_error_callback(int result_code, int exception_code, std::string_view message,
                             void* /*data*/) {
  switch (result_code) {
    case kMathFunc: {
      if (exception_code == kMathOverflow) return 0;
      if (exception_code == kMathDomain || exception_code == kMathSingular ||
          exception_code == kMathSigloss) {
        EvalErrorReport& r = EvalErrors();
        ++r.count;
        if (r.count <= r.limit) {
          std::string line = "*** Evaluation error: ";
          line += message;
          LogWriteLn(line);
        }
      }
      return 1;
    }
    case kMathGrad:
    case kMathHess:
      return 0;
    case kMathSystem: {
      LogWriteLn("*** Illegal mathnew call in qoral link");
      std::string line = "*** Please report to ";
      line += kQoralSupportAddress;
      LogWriteLn(line);
      Run().log.LogClose();
      std::exit(1);
    }
    default:
      return result_code;
  }
}

mathnew_context& RunMathContext() {
  // The lambda runs once, on the first call, so mathnew_init is called a single time for the
  // process.
  static mathnew_context* context = [] {
    static mathnew_context c;
    mathnew_init(c);
    return &c;
  }();
  return *context;
}

}  // namespace qlink
