/*
 * Collects symbols, labels and column and row entries of a model instance and renders them as a
 * text dictionary. Labels are kept once each, compared without regard to ASCII case, and numbered
 * from 1 in the order first seen; the quote character picked at that first sight stays with the
 * label. Text checks every label and then writes the sections LABELS, SYMBOLS, COLUMNS, ROWS and
 * END in that order. Write renders through Text and only then opens the file.
 */
#include "outside/luvo/dctwriter.h"

#include <cstring>
#include <fstream>

namespace luvo {

namespace {

// Only ASCII letters are lowered; the result is the lookup key, so "Ab" and "aB" share one label
// number.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool IsPlainLabelChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("_-+.#@/", c) != nullptr;
}

// A blank means no quotes. A label with any other character is quoted with ' unless it contains
// one, then with ": "a b" gets ', "it's x" gets ".
char AutoQuote(std::string_view label) {
  for (char c : label)
    if (!IsPlainLabelChar(c)) return label.find('\'') == std::string_view::npos ? '\'' : '"';
  return ' ';
}

}  // namespace

// Variables and equations share one numbering from 1, the position just pushed.
int DictionaryWriter::AddVariable(std::string name, int dim, std::string text) {
  syms_.push_back({std::move(name), true, dim, std::move(text)});
  return static_cast<int>(syms_.size());
}

int DictionaryWriter::AddEquation(std::string name, int dim, std::string text) {
  syms_.push_back({std::move(name), false, dim, std::move(text)});
  return static_cast<int>(syms_.size());
}

void DictionaryWriter::AddLabel(const std::string& label, char quote) {
  // On a duplicate key emplace does nothing, so the first spelling and its quote are kept; a new
  // label gets number size + 1.
  if (label_index_.emplace(Lower(label), static_cast<int>(labels_.size()) + 1).second) {
    labels_.push_back(label);
    quotes_.push_back(quote);
  }
}

// Gives the number of the first registration even if this spelling would have been quoted
// differently.
int DictionaryWriter::Label(const std::string& label) {
  AddLabel(label, AutoQuote(label));
  return label_index_[Lower(label)];
}

DictionaryWriter::Entry DictionaryWriter::MakeEntry(int symbol, const std::vector<std::string>& labels) {
  Entry e;
  e.symbol = symbol;
  for (const auto& l : labels) e.labels.push_back(Label(l));
  return e;
}

void DictionaryWriter::AddColumn(int symbol, const std::vector<std::string>& labels) {
  cols_.push_back(MakeEntry(symbol, labels));
}

void DictionaryWriter::AddRow(int symbol, const std::vector<std::string>& labels) {
  rows_.push_back(MakeEntry(symbol, labels));
}

bool DictionaryWriter::Text(std::string* text, std::string* error) const {
  std::string& s = *text;
  s = "* dictionary of a model instance\nLUVO-DICTIONARY 1\nLABELS " + std::to_string(labels_.size()) + "\n";
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    const std::string& l = labels_[i];
    const char q = quotes_[i];
    // Rejected are an empty label, a line break, an unquoted label that starts with a quote, a
    // star or a blank, or ends in a blank, and a quoted label that contains its own quote; a label
    // holding both ' and " gets " and so fails here.
    const bool bad = l.empty() || l.find_first_of("\r\n") != std::string::npos ||
                     (q == ' ' && (l[0] == '\'' || l[0] == '"' || l[0] == '*' || l.front() == ' ' ||
                                   l.back() == ' ' || l.front() == '\t' || l.back() == '\t')) ||
                     (q != ' ' && l.find(q) != std::string::npos);
    if (bad) {
      *error = "label \"" + l + "\" cannot be written";
      return false;
    }
    if (q == ' ') s += l + "\n";
    else s += std::string(1, q) + l + q + "\n";
  }
  s += "SYMBOLS " + std::to_string(syms_.size()) + "\n";
  for (const Sym& y : syms_) {
    s += y.name + (y.variable ? " variable " : " equation ") + std::to_string(y.dim);
    if (!y.text.empty()) s += " " + y.text;
    s += "\n";
  }
  // Columns come before rows; each line is the symbol number followed by the label numbers.
  for (const bool columns : {true, false}) {
    const auto& entries = columns ? cols_ : rows_;
    s += std::string(columns ? "COLUMNS " : "ROWS ") + std::to_string(entries.size()) + "\n";
    for (const Entry& e : entries) {
      s += std::to_string(e.symbol);
      for (int l : e.labels) (s += ' ') += std::to_string(l);
      s += "\n";
    }
  }
  s += "END\n";
  return true;
}

bool DictionaryWriter::Write(const std::string& path, std::string* error) const {
  std::string text;
  if (!Text(&text, error)) return false;
  // A file that cannot be opened leaves the stream failed, so the check after close reports it as
  // well as write errors.
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace luvo
