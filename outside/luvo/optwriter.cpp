/*
 * Builds an option file as text. Each setter appends one line to a buffer and returns the writer,
 * so calls can be chained, and Write saves the whole buffer to a file in one go. The helpers above
 * turn values into text: infinities and eps by name, strings in quotes, and labels in quotes only
 * when they need them.
 */
#include "outside/luvo/optwriter.h"

#include <charconv>
#include <cstring>
#include <fstream>

#include "runtime/lvocommon.h"

namespace luvo {

namespace {

// Shortest round-trip form, so 0.1 prints as 0.1; the three special values are compared exactly.
std::string NumberText(double v) {
  if (v == qlink::kPlusInf) return "inf";
  if (v == qlink::kMinusInf) return "-inf";
  if (v == qlink::kEps) return "eps";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string QuotedText(std::string_view text) {
  // Double quotes unless the text contains one, then single quotes: a"b becomes 'a"b'.
  const char q = text.find('"') == std::string_view::npos ? '"' : '\'';
  return q + std::string(text) + q;
}

std::string LabelText(const std::string& label) {
  // A lone * is passed through as it is. Other labels stay bare only if every character is a
  // letter, a digit or one of _-+.#@/, so i1 stays bare and new york is quoted.
  if (label == "*") return label;
  for (char c : label) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::strchr("_-+.#@/", c) != nullptr;
    if (!plain) return QuotedText(label);
  }
  // An empty label has no characters to test, so it is written as ''.
  return label.empty() ? "''" : label;
}

}  // namespace

OptionFileWriter& OptionFileWriter::Comment(std::string_view text) {
  text_ += "* " + std::string(text) + "\n";
  return *this;
}

OptionFileWriter& OptionFileWriter::SetNumber(std::string_view name, double value) {
  text_ += std::string(name) + " " + NumberText(value) + "\n";
  return *this;
}

OptionFileWriter& OptionFileWriter::SetString(std::string_view name, std::string_view text) {
  text_ += std::string(name) + " " + QuotedText(text) + "\n";
  return *this;
}

// Example: symbol x, suffix fx, labels i1 and a b and value 3 give the line x.fx(i1,'a b') 3;
// without labels the parentheses are left out.
OptionFileWriter& OptionFileWriter::SetDot(std::string_view symbol, std::string_view suffix,
                                           const std::vector<std::string>& labels, double value) {
  text_ += std::string(symbol) + "." + std::string(suffix);
  if (!labels.empty()) {
    text_ += "(";
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += LabelText(labels[i]);
    }
    text_ += ")";
  }
  text_ += ' ';
  text_ += NumberText(value);
  text_ += '\n';
  return *this;
}

OptionFileWriter& OptionFileWriter::Line(std::string_view text) {
  text_ += std::string(text) + "\n";
  return *this;
}

// The buffer is left intact, so Write can be repeated. A failure to open or to write shows as a
// failed stream after close.
bool OptionFileWriter::Write(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::binary);
  out << text_;
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace luvo
