// CSV rows as korvel writes and reads them (RFC 4180): fields separated by ",", rows ended by
// LF or CRLF (korvel writes LF), a field quoted with '"' when it holds ",", '"', CR or LF, a quote
// inside a quoted field doubled. korvel tells no value from the empty text: an empty unquoted
// field is no value (NULL), a quoted empty field ("") is the empty text, so the writer quotes
// every empty text. The reader skips lines that are entirely empty and a UTF-8 byte-order mark
// at the start; texts are bytes, passed through unchanged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "cli/row_codec.h"

namespace korvel::cli {

void WriteCsvRow(std::ostream& out, const std::vector<TFieldText>& cells);

// Reads rows one at a time from a stream it does not own.
class TCsvReader {
 public:
  explicit TCsvReader(std::istream& in);
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // The next row; false at the end of the input. Raises TInputError "line N: ..." for a quote
  // inside an unquoted field, text after a closing quote, or a quoted field left open.
  bool ReadRow(std::vector<TFieldText>& cells);
  // With one column, a blank line is a row whose only cell is null (that is how such a row is
  // written); otherwise blank lines are skipped.
  void SetBlankLinesAreRows(bool value) { blankLinesAreRows_ = value; }
  // The line on which the row last read began (1-based).
  int64_t RowLine() const { return rowLine_; }
  // Bytes consumed so far (for progress reports).
  int64_t BytesRead() const { return bytesRead_; }

 private:
  int Get();
  int Peek();
  TFieldText ReadQuoted();
  TFieldText ReadUnquoted();

  std::streambuf* in_;
  int64_t line_ = 1;
  int64_t rowLine_ = 0;
  int64_t bytesRead_ = 0;
  bool started_ = false;
  bool blankLinesAreRows_ = false;
};

}  // namespace korvel::cli
