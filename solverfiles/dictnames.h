// The dictionary as the result readers use it: opened on the control file's dictionary file,
// it gives the display names of rows and columns (symbol name and index labels) for the IIS
// report and the solution check, and the symbols and labels for the solution-pool export.
#pragma once

#include <string>

#include "runtime/dctmdcdef.h"

namespace qlink {

class TResultDict {
 public:
  // Outcomes of Open.
  static constexpr int kOpened = 0, kNoLibrary = 1, kNoFile = 2;

  // Creates the dictionary reader and loads `file`. On kNoLibrary and kNoFile `msg` holds the
  // library's message and no reader stays open.
  int Open(const std::string& file, std::string* msg);
  // Creates the reader only (kOpened or kNoLibrary); Load then reads the file.
  int Create(std::string* msg);
  bool Load(const std::string& file, std::string* msg);
  void Close() { obj_.Free(); loaded_ = false; }
  bool created() const { return static_cast<bool>(obj_); }
  bool is_open() const { return created() && loaded_; }
  dctHandle_t handle() const { return obj_.get(); }

  // The display name of row (column) `number` (1-based); false when the dictionary has no entry.
  bool RowName(int number, std::string* out) const;
  bool ColName(int number, std::string* out) const;

 private:
  bool Name(bool row, int number, std::string* out) const;
  TDctObject obj_;
  bool loaded_ = false;
};

// Opens `dict` on the control file's dictionary file for the result readers. When the library or
// the file cannot be loaded, writes the two messages of that case (log and listing), leaves no
// dictionary open and returns false; `msg` gets the library's message.
bool OpenResultDict(TResultDict& dict, std::string* msg = nullptr);

// The display name of a row or column: the dictionary's name, or "???e" (rows) or "???x"
// (columns) followed by the number when the dictionary is missing or has no entry.
std::string display_name(const TResultDict* dict, bool row, int number);

}  // namespace qlink
