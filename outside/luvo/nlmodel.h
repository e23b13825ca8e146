// An .nl model as the file gives it (expression trees, linear parts, bounds, start point), and
// its translation into the modeling system's model instance with a fixed numbering:
//   columns 1 ... n      the .nl variables in their order, column n + 1 the objective variable;
//   rows 1 ... m         the .nl constraints in their order (a range as its >= row),
//   rows m + 1 ...       one <= row for each range, in order, then one row per logical
//                        constraint (its truth value =E= 1), and the objective's defining row
//                        last: objective expression + linear part - objective variable =E= 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outside/luvo/instwriter.h"
#include "outside/luvo/nlreader.h"

namespace luvo {

struct NlModel {
  std::string file;
  NlHeader header;
  NlExprPool pool;
  struct Constraint {
    std::int32_t root = -1;
    NlBound bound;
    std::vector<NlTerm> linear;
  };
  struct Objective {
    std::int32_t root = -1;
    bool maximize = false;
    std::vector<NlTerm> linear;
  };
  struct Defined {
    std::int32_t root = -1;
    std::vector<NlTerm> linear;
  };
  std::vector<Constraint> cons;
  std::vector<std::int32_t> logical;  // roots of the logical constraints
  std::vector<Objective> objs;
  std::vector<Defined> defined;        // variable n_vars + k at k
  std::vector<NlBound> var_bounds;
  std::vector<double> x0;              // the start point, 0 where the file gives none
};

// Reads an .nl file into *model. False with the reader's one-line message.
bool ReadNlModel(const std::string& path, NlModel* model, std::string* error);
// The same for a file's bytes in memory; `name` stands for the file in messages.
bool ReadNlModelText(std::string_view data, const std::string& name, NlModel* model, std::string* error);

// Where a row of the instance comes from.
enum class RowOrigin : std::uint8_t { kConstraint, kRangeUpper, kLogical, kObjective };

struct NlTranslation {
  ModelSpec model;
  int model_type = 4;  // LP 1, MIP 2, NLP 4, MINLP 11, QCP 12, MIQCP 13
  bool maximize = false;
  int obj_row = 0, obj_var = 0;  // 1-based
  bool has_objective = false;
  int num_ranges = 0;
  // Per instance row (0-based): origin and the index of the .nl constraint, logical constraint
  // or objective it comes from.
  std::vector<RowOrigin> row_origin;
  std::vector<int> row_source;
};

// Translates the model. False with a message naming the file, the place and the problem, for
// an operator that the function library cannot express or code that the instance cannot hold.
bool TranslateNlModel(const NlModel& nl, NlTranslation* out, std::string* error);

// Model type codes and names (NONE, LP, MIP, ... EMP); -1 for an unknown name.
const char* ModelTypeName(int code);
int ModelTypeCode(const std::string& name);

}  // namespace luvo
