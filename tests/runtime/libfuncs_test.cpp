// The external function manager: reading the External Function File, loading and initialising
// the libraries, the data-directory search, and evaluating functions through the function
// library, on the sample library and its variants.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "mathlib/mathnew.h"
#include "outside/luvo/extfuncwriter.h"
#include "runtime/libfuncs.h"
#include "tests/testutil/testutil.h"

namespace qlink {
namespace {

using test::ScratchDir;

// Joins the directory macro directly to "lib", base and "64.so", so the macro must end with a
// separator. For example, "extsample" gives the directory followed by libextsample64.so.
std::string LibPath(const std::string& base) { return std::string(QLINK_EXTFUNC_DIR) + "lib" + base + "64.so"; }

// ---------------------------------------------------------------------------------------------
// Files written record by record, independently of the stand-in's writer.

struct Payload {
  // Holds the encoded records built so far. Each method below appends a one-letter tag and then
  // its value, and returns *this so that a whole description can be written as one chain.
  std::string bytes;
  // Writes tag 'i' and four bytes, least significant first. 77 becomes 'i', 0x4D, 0, 0, 0. The
  // value is cast to unsigned first, so -1 becomes four 0xFF bytes, as the NegativeLibraryCount
  // case needs.
  Payload& I(std::int32_t v) {
    bytes += 'i';
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(u >> (8 * k) & 0xFF);
    return *this;
  }
  // Writes tag 's', a two-byte length with its low byte first, and then the text. 65535, used by
  // the huge case, is the largest length those two bytes carry.
  Payload& S(const std::string& s) {
    bytes += 's';
    bytes += static_cast<char>(s.size() & 0xFF);
    bytes += static_cast<char>(s.size() >> 8);
    bytes += s;
    return *this;
  }
  // Writes tag 'b' and one byte. The reader takes 0 and 1 as flags and refuses 2, as the
  // BooleanOfTwo case shows.
  Payload& B(int v) {
    bytes += 'b';
    bytes += static_cast<char>(v);
    return *this;
  }
  // Writes tag 'y' and one byte. In a function record it precedes each argument's description as
  // that argument's variable flag, so Y(1).S("x").Y(0).S("c") reads back as flags {1, 0}.
  Payload& Y(int v) {
    bytes += 'y';
    bytes += static_cast<char>(v);
    return *this;
  }
};

// compressBound gives zlib's worst-case output size, so a single compress call fits. size is then
// updated to the bytes actually written, and the string is cut to that.
std::string Compress(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Puts the fixed five-byte header before the compressed records. The read-error cases change its
// fourth letter or its last byte to get kEffBadHeader, and skip the compression to get
// kEffBadData.
std::string Container(const Payload& p) { return std::string("LVZS\1") + Compress(p.bytes); }

// ---------------------------------------------------------------------------------------------
// Declarations of the sample library.

luvo::ExtFunction Fn(const std::string& name, int args, int level = 2) {
  // Marks every argument as a variable with the same description; the default derivative level is
  // 2.
  luvo::ExtFunction f;
  f.name = name;
  f.description = name + " of the sample";
  f.derivative_level = level;
  for (int a = 1; a <= args; ++a) f.arguments.push_back({true, "argument"});
  return f;
}

// Function numbers within the sample's declaration.
enum SampleFunction { kSoftplus = 1, kRosen, kTrilin, kSqrtexp, kScaledsq, kInitinfo };

// Lists the six functions in the order of SampleFunction, so that Smp(kRosen) and the like address
// the right entry. sqrtexp is declared at level 1, which the test of Hessians by differences
// relies on.
luvo::ExtLibrary Sample(const std::string& name, const std::string& file, bool fatal = true) {
  luvo::ExtLibrary lib;
  lib.name = name;
  lib.file_name = file;
  lib.fatal = fatal;
  luvo::ExtFunction scaled = Fn("scaledsq", 2);
  // Argument numbers are 1-based in argument_is_variable, so this element is argument 2, which
  // ModesAndConstantArguments expects to read as constant.
  scaled.arguments[1].variable = false;
  // Names as the model spells them; the library exports "rosen" and "TRILIN".
  lib.functions = {Fn("softplus", 1), Fn("Rosen", 2), Fn("TriLin", 3), Fn("sqrtexp", 2, 1), scaled,
                   Fn("initinfo", 0)};
  return lib;
}

// A library of one function, placed first so that the sample is library 2.
luvo::ExtLibrary Single(const std::string& name, const std::string& file, bool fatal = true) {
  luvo::ExtLibrary lib;
  lib.name = name;
  lib.file_name = file;
  lib.fatal = fatal;
  // Its softplus makes 65536 + 1 callable as well, which ModesAndConstantArguments evaluates
  // beside the sample's own softplus.
  lib.functions = {Fn("softplus", 1)};
  return lib;
}

// Records one call of the manager's message callback. The defaulted == lets a test compare the
// whole list of messages at once.
struct Message {
  std::string text;
  bool fatal;
  bool operator==(const Message&) const = default;
};
// Lets gtest print a message with its severity when a comparison of message lists fails.
std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << (m.fatal ? "fatal: " : "warning: ") << m.text;
}

// Each test writes a description into its own scratch directory with Write or WriteBytes, then
// reads it with Read, which builds a fresh manager.
class LibFuncs : public ::testing::Test {
 protected:
  LibFuncs() : dir_("libfuncs") {}

  // A failed ASSERT here returns only from this helper, so the calling test goes on to Read a file
  // that may not exist.
  void Write(const luvo::ExtFunctionFile& f, int version = 250) {
    std::string error;
    ASSERT_TRUE(luvo::WriteExternalFunctionFile(file(), f, version, &error)) << error;
  }
  // Writes raw bytes for descriptions laid out by hand or damaged on purpose.
  void WriteBytes(const std::string& bytes) { test::WriteFile(file(), bytes); }

  // Reads the file into a fresh manager of this test.
  bool Read(int version = 250, ExternalInitValues init = {}) {
    // Replaces the manager, so libraries from an earlier Read are gone. messages_ is not cleared,
    // so it keeps the reports of every Read in the test.
    manager_ = std::make_unique<tlibmanager>(
        [this](const std::string& text, bool fatal) { messages_.push_back({text, fatal}); });
    // Cleared so that error_ shows only the outcome of this read.
    error_.clear();
    return manager_->ReadFile(version, init, file(), &error_);
  }

  // Every Write and WriteBytes of a test overwrites this one file.
  std::string file() const { return dir_.File("extfunc.dat"); }

  ScratchDir dir_;
  // Stays null until the first Read.
  std::unique_ptr<tlibmanager> manager_;
  std::vector<Message> messages_;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(LibFuncs, MissingFileIsSuccessWithoutLibraries) {
  EXPECT_TRUE(Read());
  EXPECT_TRUE(manager_->libraries().empty());
  EXPECT_TRUE(messages_.empty());
  // Function numbers are the library's position times 65536 plus the function's 1-based position.
  // With no libraries, even the first number resolves to nothing.
  EXPECT_EQ(manager_->Function(65536 + 1), nullptr);
}

// Every field of a file of stream version 240, laid out by hand: no long-initialisation and no
// second flag.
TEST_F(LibFuncs, ReadsEveryFieldOfTheOlderLayout) {
  // The records start with a leading 2 and then the library count, 1; NegativeLibraryCount puts -1
  // in that second place.
  Payload p;
  p.I(2).I(1);
  // The library record holds its name, index 7, file name, fatal flag 0 and a function count of 2.
  // Stream version 240 has no long-initialisation flag after the fatal flag.
  p.S("mylib").I(7).S("/nowhere/libmylib.so").B(0).I(2);
  // Function f holds its name, marker 77, description and entry flag 0, then integers 11, 12 and
  // 13, derivative level 1, the fourth integer 14 and the argument count 2. A flag and a
  // description follow for each argument.
  p.S("f").I(77).S("first").B(0).I(11).I(12).I(13).I(1).I(14).I(2).Y(1).S("x").Y(0).S("c");
  // Function g has level 0 and zero arguments, so no flag and description pairs follow its count.
  p.S("g").I(77).S("second").B(0).I(21).I(22).I(23).I(0).I(24).I(0);
  WriteBytes(Container(p));
  EXPECT_TRUE(Read(240));  // the library does not exist, but it only warns
  ASSERT_EQ(manager_->libraries().size(), 1u);
  const tliblibrary& lib = *manager_->libraries()[0];
  EXPECT_EQ(lib.name, "mylib");
  EXPECT_EQ(lib.index, 7);
  EXPECT_EQ(lib.file_name, "/nowhere/libmylib.so");
  EXPECT_FALSE(lib.fatal);
  EXPECT_FALSE(lib.long_init);
  ASSERT_EQ(lib.functions.size(), 2u);
  const tlibfunction& f = lib.functions[0];
  EXPECT_EQ(f.name, "f");
  // Each function points back to the library that owns it.
  EXPECT_EQ(f.library, &lib);
  EXPECT_EQ(f.description, "first");
  EXPECT_FALSE(f.uses_entry);
  EXPECT_EQ(f.integers, (std::array<std::int32_t, 4>{11, 12, 13, 14}));
  EXPECT_EQ(f.derivative_level, 1);
  EXPECT_EQ(f.argument_count, 2);
  EXPECT_EQ(f.argument_flags, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(f.argument_descriptions, (std::vector<std::string>{"x", "c"}));
  EXPECT_EQ(lib.functions[1].derivative_level, 0);
  EXPECT_EQ(lib.functions[1].argument_count, 0);
  // 65536 + 2 is the second function of library 1, g.
  EXPECT_EQ(manager_->FunctionName(65536 + 2), "g");
  EXPECT_TRUE(manager_->ArgumentIsVariable(65536 + 1, 1));
  EXPECT_FALSE(manager_->ArgumentIsVariable(65536 + 1, 2));
  // Argument 3 lies beyond f's two arguments and reads as not variable.
  EXPECT_FALSE(manager_->ArgumentIsVariable(65536 + 1, 3));
  // The single message is the non-fatal warning about the library file that cannot be loaded.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_FALSE(messages_[0].fatal);
}

// Newer streams carry two more flags; a file read with the other version is misread and
// reported, never taken for another description.
TEST_F(LibFuncs, StreamVersionDecidesTheFlags) {
  // Version 241 writes the long-initialisation flag and each function's second flag. Reading the
  // same bytes as version 240 misplaces every later field, and the reader reports code 204.
  luvo::ExtFunctionFile f;
  f.libraries = {Sample("smp", LibPath("extlonginit"))};
  f.libraries[0].long_init = true;
  f.libraries[0].functions[1].second_flag = true;
  Write(f, 241);
  EXPECT_TRUE(Read(241));
  const tliblibrary& lib = *manager_->libraries().at(0);
  EXPECT_TRUE(lib.long_init);
  EXPECT_TRUE(lib.functions[1].second_flag);
  EXPECT_FALSE(lib.functions[0].second_flag);

  EXPECT_FALSE(Read(240));
  EXPECT_EQ(error_, "Could not read External Function File '" + file() + "': 204");
  // Read made a new manager, so the empty list belongs to the failed read alone.
  EXPECT_TRUE(manager_->libraries().empty());
}

TEST_F(LibFuncs, ApiLevelOneProvidesSecondDerivativesAndIsReported) {
  // Both the API level 1 and the marker 78 give non-fatal reports, and reading goes on. Every
  // function then has level 2, even sqrtexp, which is declared at 1.
  luvo::ExtFunctionFile f;
  f.api_level = 1;
  f.libraries = {Sample("smp", LibPath("extsample"))};
  f.libraries[0].functions[0].marker = 78;
  Write(f);
  EXPECT_TRUE(Read());
  for (const tlibfunction& fn : manager_->libraries().at(0)->functions) EXPECT_EQ(fn.derivative_level, 2) << fn.name;
  EXPECT_EQ(messages_, (std::vector<Message>{
                           {"Internal inconsistency in the External Function File: API level 1, expected 2", false},
                           {"Internal inconsistency in the External Function File: record marker of function "
                            "softplus 78, expected 77",
                            false}}));
}

// bytes is the whole file, and code is the number expected at the end of the message.
struct ReadErrorCase {
  const char* name;
  std::string bytes;
  int code;
};

// Drops the last cut bytes; cut must not exceed the size.
std::string Tail(std::string s, std::size_t cut) { return s.substr(0, s.size() - cut); }

std::vector<ReadErrorCase> ReadErrorCases() {
  // A minimal valid description: one non-fatal library "l" with index 1, and one function "f" with
  // marker 77, entry flag 1, integers 0, 0, 0, level 2, fourth integer 0, and one variable
  // argument "x".
  const Payload good = Payload().I(2).I(1).S("l").I(1).S("libx.so").B(0).I(1).S("f").I(77).S("d").B(1).I(0).I(0).I(0).I(2).I(0).I(1).Y(1).S("x");
  // The records decode; the stream's checksum does not match them.
  std::string flipped = Container(good);
  // The final bytes of a zlib stream are its Adler-32 checksum, so the records decompress but fail
  // the check.
  flipped.back() = static_cast<char>(flipped.back() ^ 0x55);
  // 70 names of 65535 bytes: more uncompressed data than any description needs.
  Payload huge = Payload().I(2).I(70);
  // Each library has a 65535-byte name, index 1, file "x", fatal 0 and no functions. That is about
  // 4.6 MB uncompressed, but it compresses to a small file.
  for (int k = 0; k < 70; ++k) huge.S(std::string(65535, 'n')).I(1).S("x").B(0).I(0);
  // The same as good up to the argument count, which is 21 here with no argument records after it.
  Payload many_args = Payload().I(2).I(1).S("l").I(1).S("x").B(0).I(1).S("f").I(77).S("d").B(1).I(0).I(0).I(0).I(2).I(0).I(21);
  // The 9-byte cut ends inside the compressed data, while the 4-byte cut removes just the checksum
  // trailer; both give kEffShort. RecordsEndEarly declares two libraries but holds one.
  return {
      {"Empty", "", kEffBadHeader},
      {"OtherMagic", "LVZX\1" + Compress(good.bytes), kEffBadHeader},
      {"OtherContainerVersion", "LVZS\2" + Compress(good.bytes), kEffBadHeader},
      {"NotCompressed", "LVZS\1" + good.bytes, kEffBadData},
      {"DamagedData", flipped, kEffBadData},
      {"CutInsideTheStream", Tail(Container(good), 9), kEffShort},
      {"StreamWithoutEndMarker", Tail(Container(good), 4), kEffShort},
      {"RecordsEndEarly", Container(Payload().I(2).I(2).S("l").I(1).S("x").B(0).I(0)), kEffShort},
      {"StringWhereAnIntBelongs", Container(Payload().I(2).S("1")), kEffWrongRecord},
      {"BooleanOfTwo", Container(Payload().I(2).I(1).S("l").I(1).S("x").B(2).I(0)), kEffBadValue},
      {"NegativeLibraryCount", Container(Payload().I(2).I(-1)), kEffBadValue},
      {"TooManyFunctions", Container(Payload().I(2).I(1).S("l").I(1).S("x").B(0).I(65536)), kEffBadValue},
      {"TwentyOneArguments", Container(many_args), kEffBadValue},
      {"RecordAfterTheLast", Container(Payload(good).I(0)), kEffTrailing},
      {"BytesAfterTheStream", Container(good) + "x", kEffTrailing},
      {"HugeUncompressedData", Container(huge), kEffTooLarge},
  };
}

class ReadErrors : public LibFuncs, public ::testing::WithParamInterface<ReadErrorCase> {};

// Every case is read as version 240. The failure text is both error_ and the single fatal message.
TEST_P(ReadErrors, AreReportedWithTheirCode) {
  WriteBytes(GetParam().bytes);
  EXPECT_FALSE(Read(240));
  const std::string text = "Could not read External Function File '" + file() + "': " + std::to_string(GetParam().code);
  EXPECT_EQ(error_, text);
  EXPECT_EQ(messages_, (std::vector<Message>{{text, true}}));
  EXPECT_TRUE(manager_->libraries().empty());
}

// The names of the cases become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Files, ReadErrors, ::testing::ValuesIn(ReadErrorCases()),
                         [](const ::testing::TestParamInfo<ReadErrorCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(LibFuncs, LoadsTheSampleAndFindsEntriesInEveryCase) {
  luvo::ExtFunctionFile f;
  f.libraries = {Sample("smp", LibPath("extsample"))};
  Write(f);
  ASSERT_TRUE(Read()) << error_;
  EXPECT_TRUE(messages_.empty());
  // The lookup ignores case: "SMP" finds "smp", and "trilin" finds the declared "TriLin", the
  // third function.
  const tliblibrary& lib = *manager_->Find("SMP");
  EXPECT_TRUE(lib.loaded);
  EXPECT_EQ(lib.path, LibPath("extsample"));
  EXPECT_NE(lib.instance, nullptr);
  for (const tlibfunction& fn : lib.functions) EXPECT_NE(fn.entry, nullptr) << fn.name;
  EXPECT_EQ(lib.Find("trilin"), &lib.functions[2]);
}

// The first library fails; with the fatal flag the second one is never loaded.
struct FailureCase {
  // library is either a base name for LibPath or an absolute path used as it stands; text is the
  // expected message.
  const char* name;
  std::string library;
  std::string text;
};

std::vector<FailureCase> FailureCases() {
  return {
      {"MissingLibInit", "extnolibinit", "Entry not found: LibInit in " + LibPath("extnolibinit")},
      {"FailingLibInit", "extinitfails", "extsample refuses to start as library 1"},
      {"UnloadableFile", "/no/such/dir/libnothing64.so",
       "/no/such/dir/libnothing64.so: cannot open shared object file: No such file or directory (problem occurred "
       "when trying to load /no/such/dir/libnothing64.so)"},
  };
}

class LoadFailures : public LibFuncs, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The failing library comes first and the sample second, so the sample's functions are numbered
  // 2 * 65536 + k.
  void WriteWith(bool fatal) {
    const std::string& l = GetParam().library;
    luvo::ExtFunctionFile f;
    f.libraries = {Single("first", l.front() == '/' ? l : LibPath(l), fatal), Sample("smp", LibPath("extsample"))};
    Write(f);
  }
};

TEST_P(LoadFailures, FatalFlagEndsTheLoading) {
  WriteWith(true);
  EXPECT_FALSE(Read());
  EXPECT_EQ(error_, GetParam().text);
  EXPECT_EQ(messages_, (std::vector<Message>{{GetParam().text, true}}));
  EXPECT_FALSE(manager_->libraries().at(0)->loaded);
  EXPECT_FALSE(manager_->libraries().at(1)->loaded);
  // A null handle shows that the second library was never attempted after the fatal failure.
  EXPECT_EQ(manager_->libraries().at(1)->handle, nullptr);
  // Functions of the library never tried say so when called.
  mathnew_context ctx;
  // The context is initialised before the argument count is set, since the count is checked
  // against the declaration.
  mathnew_init(ctx);
  ctx.num_args = 1;
  const double x = 0;
  EXPECT_EQ(manager_->Eval(ctx, 2 * 65536 + 1, &x), kMathFunc);
  EXPECT_EQ(ctx.message, "softplus: FUNC ERROR: library smp not loaded");
}

TEST_P(LoadFailures, OtherwiseAWarningAndTheFunctionsStayUnusable) {
  WriteWith(false);
  EXPECT_TRUE(Read()) << error_;
  EXPECT_EQ(messages_, (std::vector<Message>{{GetParam().text, false}}));
  EXPECT_FALSE(manager_->libraries().at(0)->loaded);
  EXPECT_TRUE(manager_->libraries().at(1)->loaded);
  // Its function reports the failure as a value error.
  mathnew_context ctx;
  mathnew_init(ctx);
  ctx.num_args = 1;
  const double x = 0;
  EXPECT_EQ(manager_->Eval(ctx, 65536 + 1, &x), kMathFunc);
  EXPECT_EQ(ctx.message, "softplus: FUNC ERROR: " + GetParam().text);
  // A later attempt repeats the failure.
  std::string again;
  // LoadLibraries tries the failed library again and issues the same warning again, while still
  // returning true.
  EXPECT_TRUE(manager_->LoadLibraries({}, &again));
  EXPECT_EQ(messages_.back(), (Message{GetParam().text, false}));
}

INSTANTIATE_TEST_SUITE_P(Libraries, LoadFailures, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

// A missing function entry is fatal even though this library's fatal flag is false, so the second
// library is never loaded.
TEST_F(LibFuncs, MissingFunctionEntryEndsTheLoadingEvenOfANonFatalLibrary) {
  luvo::ExtFunctionFile f;
  f.libraries = {Sample("smp", LibPath("extnotrilin"), false), Sample("second", LibPath("extsample"))};
  Write(f);
  EXPECT_FALSE(Read());
  const std::string text = "Entry not found: TriLin in " + LibPath("extnotrilin");
  EXPECT_EQ(error_, text);
  EXPECT_EQ(messages_, (std::vector<Message>{{text, true}}));
  EXPECT_FALSE(manager_->libraries().at(1)->loaded);
}

TEST_F(LibFuncs, FunctionsWithoutTheEntryFlagAreNotLookedUp) {
  luvo::ExtFunctionFile f;
  f.libraries = {Sample("smp", LibPath("extsample"))};
  f.libraries[0].functions.push_back(Fn("notexported", 1));
  // With the entry flag off, no lookup happens, so loading succeeds although the library exports
  // no such function.
  f.libraries[0].functions.back().uses_entry = false;
  Write(f);
  EXPECT_TRUE(Read()) << error_;
  EXPECT_EQ(manager_->libraries().at(0)->functions.back().entry, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The data-directory search

class SearchOrder : public ::testing::Test {
 protected:
  // setenv changes the process environment for every later test, so the three variables are saved
  // here and restored in the destructor.
  SearchOrder() : dir_("search") {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    // dir_.path() is joined without a separator, so it ends with one.
    setenv("HOME", (dir_.path() + "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() + "xdg").c_str(), 1);
    // The list holds two absolute directories with a relative entry between them; the expected
    // order has shared1 before shared2.
    setenv("XDG_DATA_DIRS", (dir_.path() + "shared1:relative:" + dir_.path() + "shared2").c_str(), 1);
  }
  ~SearchOrder() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset before the test is unset again rather than left empty.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Places the sample library as `name` in "extrinsic_functions" below `base`.
  std::string Place(const std::string& base, const std::string& name = "libextsample64.so") {
    // copy_file fails on an existing target by default, so each Place must name a new file.
    const std::filesystem::path file = dir_.path() + base + "/extrinsic_functions/" + name;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(LibPath("extsample"), file);
    return file.string();
  }
  std::string LuvoDir() const { return dir_.path() + "luvo/"; }

  ScratchDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The order is XDG_DATA_HOME, ~/.config, ~/Documents, each XDG_DATA_DIRS entry, and then the
// system directory. Once all are removed, the bare file name comes back unresolved.
TEST_F(SearchOrder, FirstExistingFileWins) {
  // In search order; each pass removes the winner of the one before.
  const std::vector<std::string> found = {
      Place("xdg/LUVO"),          Place("home/.config/LUVO"), Place("home/Documents/LUVO"),
      Place("shared1/LUVO"),      Place("shared2/LUVO"),      Place("luvo"),
  };
  // This copy is never returned while XDG_DATA_HOME is set.
  Place("home/.local/share/LUVO");  // only without XDG_DATA_HOME
  for (const std::string& expected : found) {
    EXPECT_EQ(ResolveLibraryFile("extsample", LuvoDir()), expected);
    std::filesystem::remove(expected);
  }
  EXPECT_EQ(ResolveLibraryFile("extsample", LuvoDir()), "libextsample64.so");
  EXPECT_EQ(ResolveLibraryFile("extsample", ""), "libextsample64.so");
}

// Both an unset and an empty XDG_DATA_HOME fall back to ~/.local/share/LUVO, which wins here over
// the copy in ~/.config.
TEST_F(SearchOrder, WithoutXdgDataHomeTheHomeDataDirectory) {
  const std::string local = Place("home/.local/share/LUVO");
  Place("home/.config/LUVO");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(ResolveLibraryFile("extsample", LuvoDir()), local);
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(ResolveLibraryFile("extsample", LuvoDir()), local);
}

TEST_F(SearchOrder, SuffixOnlyForBareNamesAndNoSearchForAbsolutePaths) {
  EXPECT_EQ(ResolveLibraryFile("mylib.so", LuvoDir()), Place("luvo", "mylib.so"));
  // "other.so" has no copy in any data directory, so it is returned unchanged.
  EXPECT_EQ(ResolveLibraryFile("other.so", LuvoDir()), "other.so");
  // A relative name with a directory is searched as it is, without a suffix.
  EXPECT_EQ(ResolveLibraryFile("sub/mylib", LuvoDir()), Place("luvo", "sub/mylib"));
  // An absolute name is never searched, though a file below a data directory would match it.
  Place("luvo", "q/mylib.so");
  EXPECT_EQ(ResolveLibraryFile("/q/mylib.so", LuvoDir()), "/q/mylib.so");
}

// A bare name in the file is loaded from the modeling system's own directory, given by the
// path of its external function library.
TEST_F(SearchOrder, ManagerLoadsTheLibraryFound) {
  // The system directory is the one that holds the library path given in the init values, here
  // LuvoDir(). The bare name "extsample" resolves to the copy placed there.
  const std::string placed = Place("luvo");
  ScratchDir files("searchfile");
  luvo::ExtFunctionFile f;
  f.libraries = {Sample("smp", "extsample")};
  std::string error;
  ASSERT_TRUE(luvo::WriteExternalFunctionFile(files.File("e.dat"), f, 250, &error)) << error;
  tlibmanager manager({});
  EXPECT_TRUE(manager.ReadFile(250, {250, LuvoDir() + "libstdfuncs64.so", files.File("e.dat")}, files.File("e.dat"),
                               &error))
      << error;
  EXPECT_EQ(manager.libraries().at(0)->path, placed);
  EXPECT_TRUE(manager.libraries().at(0)->loaded);
}

// ---------------------------------------------------------------------------------------------
// Evaluation through the function library

struct ErrorRecord {
  // Stores the codes and text of one callback call.
  int rc, ec;
  std::string message;
};

// data is the errors vector set as ctx.callback_data. rc is returned unchanged, and the evaluation
// in LibraryErrorsGoThroughTheContextsCallback returns the same 1.
int Record(int rc, int ec, std::string_view message, void* data) {
  static_cast<std::vector<ErrorRecord>*>(data)->push_back({rc, ec, std::string(message)});
  return rc;
}

class Evaluation : public LibFuncs {
 protected:
  // Uses the process-wide functions instead of the fixture's manager, so TearDown must release
  // them. Both libraries load the same sample file.
  void SetUp() override {
    luvo::ExtFunctionFile f;
    f.libraries = {Single("first", LibPath("extsample")), Sample("smp", LibPath("extsample"))};
    Write(f);
    std::string error;
    ASSERT_TRUE(read_external_function_file(250, {}, file(), {}, &error)) << error;
    mathnew_init(ctx);
    // The callback receives ctx.callback_data, which is pointed at errors next.
    set_error_callback(ctx, Record);
    ctx.callback_data = &errors;
  }
  void TearDown() override { release_external_functions(); }

  // Mode 0 asks for the value, 1 adds the gradient and 2 the Hessian.
  int Eval(int n, std::vector<double> args, int mode) {
    ctx.mode = mode;
    ctx.num_args = static_cast<int>(args.size());
    return function_eval(ctx, n, args.data());
  }
  // The sample is library 2, so its function k is 2 * 65536 + k.
  static int Smp(int k) { return 2 * 65536 + k; }

  mathnew_context ctx;
  std::vector<ErrorRecord> errors;
};

TEST_F(Evaluation, ThirdFunctionOfTheSecondLibraryWithDenseHessian) {
  EXPECT_EQ(function_name(2 * 65536 + 3), "TriLin");
  EXPECT_EQ(Eval(2 * 65536 + 3, {2, 3, 5}, 2), 0);
  // x y z + x^2 z at (2, 3, 5)
  EXPECT_EQ(ctx.value(), 50);
  // The gradient is y z + 2 x z = 15 + 20 = 35, then x z = 10, then x y + x^2 = 6 + 4 = 10.
  EXPECT_EQ(ctx.gradient(1), 35);
  EXPECT_EQ(ctx.gradient(2), 10);
  EXPECT_EQ(ctx.gradient(3), 10);
  // The second derivatives are 2 z = 10, z = 5, y + 2 x = 7 and x = 2; those of y with y and of z
  // with z are zero.
  const double hessian[3][3] = {{10, 5, 7}, {5, 0, 2}, {7, 2, 0}};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(ctx.hessian(i, k), hessian[i - 1][k - 1]) << i << "," << k;
  // TriLin is declared at level 2, so the mode is not lowered.
  EXPECT_EQ(ctx.mode, 2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Evaluation, LevelOneFunctionGetsItsHessianByDifferences) {
  // sqrt(x) exp(y) at (4, 0.5) provides its gradient only.
  const double e = std::exp(0.5);
  ctx.mode = 2;
  ctx.num_args = 2;
  const double args[] = {4, 0.5};
  // Calling external_eval directly lowers the mode to the function's level. function_eval below
  // keeps mode 2 and fills the Hessian by differences, hence the tolerances.
  EXPECT_EQ(external_eval(ctx, Smp(kSqrtexp), args), 0);
  EXPECT_EQ(ctx.mode, 1);  // lowered to the function's level

  EXPECT_EQ(Eval(Smp(kSqrtexp), {4, 0.5}, 2), 0);
  EXPECT_EQ(ctx.mode, 2);
  // The value is sqrt 4 * e = 2e, and d/dx is e / (2 sqrt 4) = e/4. Next, d2/dx2 = -e / (4 *
  // 4^1.5) = -e/32.
  EXPECT_EQ(ctx.value(), 2 * e);
  EXPECT_EQ(ctx.gradient(1), e / 4);  // analytic
  EXPECT_EQ(ctx.gradient(2), 2 * e);
  EXPECT_NEAR(ctx.hessian(1, 1), -e / 32, 1e-7);
  EXPECT_NEAR(ctx.hessian(1, 2), e / 4, 1e-7);
  EXPECT_NEAR(ctx.hessian(2, 1), e / 4, 1e-7);
  EXPECT_NEAR(ctx.hessian(2, 2), 2 * e, 1e-7);
}

TEST_F(Evaluation, ModesAndConstantArguments) {
  // softplus(x) = log(1 + exp(x)) at 0: value log 2, slope 1/2, curvature 1/4
  EXPECT_EQ(Eval(65536 + 1, {0}, 0), 0);
  EXPECT_DOUBLE_EQ(ctx.value(), std::log(2.0));
  EXPECT_EQ(Eval(Smp(kSoftplus), {0}, 1), 0);
  EXPECT_EQ(ctx.gradient(1), 0.5);
  EXPECT_EQ(Eval(Smp(kRosen), {1, 1}, 2), 0);
  EXPECT_EQ(ctx.value(), 0);
  EXPECT_EQ(ctx.hessian(1, 1), 802);
  EXPECT_EQ(ctx.hessian(1, 2), -400);
  EXPECT_EQ(ctx.hessian(2, 2), 200);
  EXPECT_TRUE(argument_is_variable(Smp(kScaledsq), 1));
  EXPECT_FALSE(argument_is_variable(Smp(kScaledsq), 2));
  EXPECT_EQ(Eval(Smp(kScaledsq), {3, 2}, 2), 0);
  EXPECT_EQ(ctx.value(), 18);
  EXPECT_EQ(ctx.gradient(1), 12);
  // Argument 2 is constant, so it gets a zero gradient.
  EXPECT_EQ(ctx.gradient(2), 0);
  EXPECT_EQ(ctx.hessian(1, 1), 4);
  // Short LibInit: the index of the library, no release number.
  EXPECT_EQ(Eval(Smp(kInitinfo), {}, 0), 0);
  // The index 2 with no release number gives 2000. The long test's index 5 with 250 passed gives
  // 5250.
  EXPECT_EQ(ctx.value(), 2000);
}

TEST_F(Evaluation, LibraryErrorsGoThroughTheContextsCallback) {
  // Preset so the test shows that the failing call overwrites it.
  ctx.last_rc = 9;
  EXPECT_EQ(Eval(Smp(kSqrtexp), {-1, 0}, 0), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rc, 1);
  EXPECT_EQ(errors[0].ec, 1);
  EXPECT_EQ(errors[0].message, "sqrtexp: FUNC DOMAIN: x < 0");
  EXPECT_EQ(ctx.message, "sqrtexp: FUNC DOMAIN: x < 0");
  EXPECT_EQ(ctx.last_rc, 1);
  EXPECT_EQ(ctx.last_ec, 1);
  // A call without error clears the last codes.
  EXPECT_EQ(Eval(Smp(kSqrtexp), {1, 0}, 0), 0);
  EXPECT_EQ(ctx.last_rc, 0);
  EXPECT_EQ(ctx.last_ec, 0);
}

TEST_F(Evaluation, CallsThatCannotReachALibraryAreSystemErrors) {
  // 3 * 65536 + 1 = 196609, and there is no third library. Smp(7) lies past the six functions, and
  // Rosen gets three arguments instead of two; each gives kMathSystem.
  EXPECT_EQ(Eval(3 * 65536 + 1, {1}, 0), kMathSystem);
  EXPECT_EQ(Eval(Smp(7), {1}, 0), kMathSystem);
  EXPECT_EQ(Eval(Smp(kRosen), {1, 2, 3}, 0), kMathSystem);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].message, "external: SYSTEM ERROR: unknown external function (index=196609)");
  EXPECT_EQ(errors[2].message, "Rosen: SYSTEM ERROR: called with 3 arguments instead of 2");
  // An unknown number has an empty name and no variable arguments.
  EXPECT_EQ(function_name(Smp(7)), "");
  EXPECT_FALSE(argument_is_variable(Smp(7), 1));
}

TEST(LibFuncsRelease, NumbersAboveTheTableAreUnknownWithoutAManager) {
  // After release, even the first function of library 1 is unknown.
  release_external_functions();
  EXPECT_EQ(function_name(65536 + 1), "");
  mathnew_context ctx;
  mathnew_init(ctx);
  const double x = 1;
  ctx.num_args = 1;
  EXPECT_EQ(function_eval(ctx, 65536 + 1, &x), kMathSystem);
}

// The long LibInit receives the values passed through by the control-file reader.
TEST_F(LibFuncs, LongLibInitReceivesThePassThroughValues) {
  luvo::ExtFunctionFile f;
  // The long initialisation is set on library 2 with index 5; the init values below carry 250.
  f.libraries = {Single("first", LibPath("extsample")), Sample("smp", LibPath("extlonginit"))};
  f.libraries[1].long_init = true;
  f.libraries[1].index = 5;
  Write(f);
  std::string error;
  ASSERT_TRUE(read_external_function_file(250, {250, "/sys/libstdfuncs64.so", file()}, file(), {}, &error)) << error;
  mathnew_context ctx;
  mathnew_init(ctx);
  ctx.num_args = 0;
  // Zero arguments, so no argument array is passed.
  EXPECT_EQ(function_eval(ctx, 2 * 65536 + kInitinfo, nullptr), 0);
  EXPECT_EQ(ctx.value(), 5250);
  // Leaves no loaded functions for later tests, as Evaluation's TearDown does.
  release_external_functions();
}

// ---------------------------------------------------------------------------------------------
// The control-file reader's loader

TEST_F(LibFuncs, LoaderPrefixesItsLinesAndGivesTheReadErrorsCode) {
  std::vector<std::string> lines;
  const auto sink = [&](const std::string& line) { lines.push_back(line); };
  std::string error;
  // A missing file counts as success and gives no lines.
  EXPECT_TRUE(LoadExternalFunctionFile(250, "", file(), sink, &error));  // no file yet
  EXPECT_TRUE(lines.empty());

  luvo::ExtFunctionFile f;
  f.libraries = {Single("first", LibPath("extnolibinit"), false), Sample("smp", LibPath("extsample"))};
  Write(f);
  // The non-fatal failure becomes a line marked "*** Warning: ", and loading goes on, so the
  // sample's second function is reachable.
  EXPECT_TRUE(LoadExternalFunctionFile(250, "", file(), sink, &error));
  EXPECT_EQ(lines, (std::vector<std::string>{"*** Warning: Entry not found: LibInit in " + LibPath("extnolibinit")}));
  EXPECT_EQ(function_name(2 * 65536 + 2), "Rosen");

  lines.clear();
  // A header with nothing after it fails. error holds only the code, while the line carries the
  // full text after "*** ".
  WriteBytes("LVZS\1");
  EXPECT_FALSE(LoadExternalFunctionFile(250, "", file(), sink, &error));
  EXPECT_EQ(error, "203");
  EXPECT_EQ(lines, (std::vector<std::string>{"*** Could not read External Function File '" + file() + "': 203"}));
  release_external_functions();
}

}  // namespace
}  // namespace qlink
