// The option wrapper over the option library, and the filling of the run's option object from
// the definition file, the modeling system's parameters, the interface values and the user's
// option file, with each of the four failure outcomes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "options/lvooptions.h"
#include "outside/luvo/optwriter.h"
#include "tests/testutil/runenv.h"

namespace qlink::test {
namespace {

const std::string kDefFile = std::string(QLINK_SYSDIR) + "/optqoral.def";

// A definition file like `def` with one attribute line of option `number` replaced.
std::string ModifiedDefinition(int number, const std::string& attribute, const std::string& line,
                               const std::string& def = ReadFile(kDefFile)) {
  const std::string head = "option " + std::to_string(number) + " ";
  const std::size_t at = def.find("\n" + head);
  EXPECT_NE(at, std::string::npos);
  const std::size_t attr = def.find("\n  " + attribute + " ", at + 1);
  const std::size_t end = def.find('\n', attr + 1);
  return def.substr(0, attr + 1) + line + def.substr(end);
}

class FillTest : public ::testing::Test {
 protected:
  FillTest() : env_("lvooptions") {
    ControlFile& c = qlink::Run().ctrl;
    c.NameSysDir = std::string(QLINK_SYSDIR) + "/";
    c.NameScrDir = "/scr/";
    c.NameCtrFile = "/scr/ctrl.scr";
  }
  int Fill(double marginals = 1) {
    opts_ = CreateLvoOptions();
    return FillLvoOptions(*opts_, marginals);
  }
  void UseDefinition(const std::string& text) {
    WriteFile(env_.File("optqoral.def"), text);
    qlink::Run().ctrl.NameSysDir = env_.dir().path();
  }
  void UseOptionFile(const luvo::OptionFileWriter& w) {
    std::string error;
    ASSERT_TRUE(w.Write(env_.File("qoral.opt"), &error)) << error;
    qlink::Run().ctrl.OptFile = 1;
    qlink::Run().ctrl.NameOptFile = env_.File("qoral.opt");
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = env_.Log();
    std::size_t p = 0;
    while (p < log.size()) {
      const std::size_t e = log.find('\n', p);
      lines.push_back(log.substr(p, e - p));
      p = e + 1;
    }
    return lines;
  }

  RunEnv env_;
  std::unique_ptr<TLvoOptions> opts_;
};

TEST_F(FillTest, DefaultsParametersAndInterfaceValuesWithoutAnOptionFile) {
  ControlFile& c = qlink::Run().ctrl;
  c.Param28 = 0.05;
  c.Param27 = -3;  // negative: 0, then raised to 1e-9
  c.Param54 = 250;
  c.Integer = {0, 0, 0, 0, 7};
  c.Real = {0, 2.5, 0, 0, 0};
  c.Param50 = 0;
  c.Param95 = -1;
  ASSERT_EQ(Fill(0), 0);
  TLvoOptions& o = *opts_;
  EXPECT_EQ(env_.Log(), "");  // no "--- Using Option File"
  EXPECT_DOUBLE_EQ(o.GetReal(28), 0.05);
  EXPECT_DOUBLE_EQ(o.GetReal(27), 1e-9);
  EXPECT_DOUBLE_EQ(o.GetReal(54), 250);
  EXPECT_DOUBLE_EQ(o.GetReal(95), 0);
  EXPECT_TRUE(o.IsSet(95));
  // Zero parameters leave their options at the definition's defaults, unset.
  for (int index : {21, 38, 39, 40, 41, 50, 87, 89, 90, 91}) EXPECT_FALSE(o.IsSet(index)) << index;
  EXPECT_TRUE(o.IsSet(42));
  EXPECT_DOUBLE_EQ(o.GetReal(42), 7);
  EXPECT_TRUE(o.IsSet(88));
  EXPECT_DOUBLE_EQ(o.GetReal(88), 2.5);
  // Interface values.
  EXPECT_EQ(o.GetString(opt_index::kHessFile), "/scr/hessinst.scr");
  EXPECT_EQ(o.GetString(opt_index::kTimeFile), "/scr/tim.scr");
  EXPECT_EQ(o.GetString(opt_index::kResFile), "/scr/res.scr");
  EXPECT_EQ(o.GetString(opt_index::kSumFile), "/scr/sum.scr");
  EXPECT_EQ(o.GetString(opt_index::kQoralOptFile), "/scr/opt.scr");
  EXPECT_EQ(o.GetString(opt_index::kProblemFile), "/scr/myqoral.scr");
  EXPECT_EQ(o.GetString(opt_index::kCtrlName), "/scr/ctrl.scr");
  EXPECT_TRUE(o.IsSet(opt_index::kMarginals));
  EXPECT_DOUBLE_EQ(o.GetReal(opt_index::kMarginals), 0);
}

TEST_F(FillTest, ParametersThatAreSetOnlyWhenTheirConditionHolds) {
  ControlFile& c = qlink::Run().ctrl;
  c.Param21Flag = 1;
  c.Param21 = -42;
  c.Param50 = 300;
  c.Integer = {1, 2, 3, 4, 5};
  c.Real = {0.5, 1.5, 2.5, 3.5, 4.5};
  ASSERT_EQ(Fill(), 0);
  EXPECT_DOUBLE_EQ(opts_->GetReal(21), -42);
  EXPECT_DOUBLE_EQ(opts_->GetReal(50), 300);
  for (int k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(opts_->GetReal(38 + k), k + 1) << k;
    EXPECT_DOUBLE_EQ(opts_->GetReal(87 + k), 0.5 + k) << k;
  }
}

TEST_F(FillTest, OptionFileIsEchoedItsErrorsDoNotFailAndTolerancesAreRaised) {
  luvo::OptionFileWriter w;
  w.SetNumber("optca", 0).SetNumber("HessianInfo", 0).Line("NoSuchOption 3").SetString("secret", "A: 'x'");
  UseOptionFile(w);
  ASSERT_EQ(Fill(), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "--- Using Option File");
  EXPECT_EQ(lines[1], "    1  optca 0");
  EXPECT_NE(env_.Log().find("NoSuchOption"), std::string::npos);
  EXPECT_EQ(env_.Listing(), env_.Log());
  EXPECT_DOUBLE_EQ(opts_->GetReal(opt_index::kAbsGap), 1e-9);
  // HessianInfo 0 switches the Hessian file off.
  EXPECT_FALSE(opts_->IsSet(opt_index::kHessFile));
  EXPECT_EQ(opts_->ListCount(opt_index::kSecret), 1);
  EXPECT_EQ(opts_->ListEntry(opt_index::kSecret, 1), "A: 'x'");
}

struct FailureCase {
  std::string name;
  std::function<void(FillTest&)> arrange;
  double marginals;
  std::string failure;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class FillFailureTest : public FillTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using FillTest::UseDefinition;
};

TEST_P(FillFailureTest, MessageThenTheFailureLine) {
  const FailureCase& fc = GetParam();
  fc.arrange(*this);
  EXPECT_EQ(Fill(fc.marginals), 1);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u) << env_.Log();
  EXPECT_EQ(lines.back(), fc.failure);
  EXPECT_EQ(lines[lines.size() - 2].rfind("***", 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(env_.Listing(), env_.Log());
  // Failure lines only for the step that failed.
  EXPECT_EQ(env_.Log().find("failed"), env_.Log().rfind("failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FillFailureTest,
    ::testing::Values(
        FailureCase{"definition_missing", [](FillTest&) { qlink::Run().ctrl.NameSysDir = "/no/such/dir/"; }, 1,
                    "*** option initialization failed"},
        FailureCase{"parameter_out_of_range",
                    [](FillTest& fill) {
                      static_cast<FillFailureTest&>(fill).UseDefinition(ModifiedDefinition(51, "range", "  range 0 10"));
                      qlink::Run().ctrl.Param50 = 100;
                    },
                    1, "*** luvo option initialization failed"},
        FailureCase{"interface_value_out_of_range", [](FillTest&) {}, 5, "*** interface initialization failed"},
        FailureCase{"update_out_of_range",
                    [](FillTest& fill) {
                      static_cast<FillFailureTest&>(fill).UseDefinition(ModifiedDefinition(
                          28, "range", "  range 0 1e-10", ModifiedDefinition(28, "default", "  default 0")));
                    },
                    1, "*** interface update failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

TEST_F(FillTest, WrapperOperations) {
  ASSERT_EQ(Fill(), 0);
  TLvoOptions& o = *opts_;
  // Integer options round halves away from zero.
  o.SetReal(50, 2.5);
  EXPECT_DOUBLE_EQ(o.GetReal(50), 3);
  o.SetReal(50, 1e12);  // beyond the integer range: clamped, within the option's range
  EXPECT_DOUBLE_EQ(o.GetReal(50), 2147483647.0);
  // Kinds: integer and real 0, string 1, list 2; strings give 0 as a number, numbers "" as text.
  EXPECT_EQ(o.GetKind(0), 0);
  EXPECT_EQ(o.GetKind(2), 0);
  EXPECT_EQ(o.GetKind(31), 1);
  EXPECT_EQ(o.GetKind(opt_index::kSecret), 2);
  EXPECT_DOUBLE_EQ(o.GetReal(opt_index::kTimeFile), 0);
  EXPECT_EQ(o.GetString(2), "");
  o.SetString(2, "text");  // not a string option: left alone
  EXPECT_FALSE(o.IsSet(2));
  o.SetReal(opt_index::kTimeFile, 3);  // not a number option: left alone
  EXPECT_EQ(o.GetString(opt_index::kTimeFile), "/scr/tim.scr");
  // Names and groups as the definition file has them (group k gives k - 1).
  EXPECT_EQ(o.GetName(0), "PrintLevel");
  EXPECT_EQ(o.GetName(opt_index::kThreads), "Threads");
  EXPECT_EQ(o.GetGroup(0), 6);
  EXPECT_EQ(o.GetGroup(38), 8);
  EXPECT_EQ(o.GetGroup(opt_index::kProblemFile), 9);
  // MarkSet: on keeps the default value and makes it count as set; off restores the default.
  EXPECT_FALSE(o.IsSet(3));
  const double before = o.GetReal(3);
  o.MarkSet(3, true);
  EXPECT_TRUE(o.IsSet(3));
  EXPECT_DOUBLE_EQ(o.GetReal(3), before);
  o.SetReal(3, 2);
  o.MarkSet(3, false);
  EXPECT_FALSE(o.IsSet(3));
  EXPECT_DOUBLE_EQ(o.GetReal(3), before);
  o.MarkSet(opt_index::kPoolBase, true);
  EXPECT_TRUE(o.IsSet(opt_index::kPoolBase));
  // LogMessages: every pending message to log and listing, then none.
  o.SetReal(0, 99);  // out of range
  EXPECT_EQ(o.LogMessages(), 1);
  EXPECT_EQ(o.LogMessages(), 0);
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(env_.Listing(), env_.Log());
}

TEST(ScratchNames, StemWithoutSurroundingBlanks) {
  RunEnv env("scratchname");
  qlink::Run().ctrl.NameScrDir = "/scr/";
  qlink::Run().ctrl.NameScrExt = "dat";
  EXPECT_EQ(ScratchName("  tim "), "/scr/tim.dat");
  EXPECT_EQ(ScratchName("myqoral"), "/scr/myqoral.dat");
  EXPECT_EQ(ScratchName("   "), "/scr/.dat");
}

TEST(RunOptions, HeldUntilReplaced) {
  EXPECT_EQ(RunOptions(), nullptr);
  auto opts = CreateLvoOptions();
  TLvoOptions* raw = opts.get();
  SetRunOptions(std::move(opts));
  EXPECT_EQ(RunOptions(), raw);
  SetRunOptions(nullptr);
  EXPECT_EQ(RunOptions(), nullptr);
}

}  // namespace
}  // namespace qlink::test
