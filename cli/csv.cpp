/*
 * Writes rows by quoting only the fields that need it, and reads them with a byte scanner over the
 * stream's buffer. ReadRow drives ReadQuoted and ReadUnquoted through Get and Peek. Get alone
 * counts lines and bytes, so errors and RowLine stay right even for quoted fields that span lines,
 * and started_ makes the byte-order-mark check happen once per reader.
 */
#include "cli/csv.h"

#include <istream>
#include <ostream>
#include <string>

#include "cli/commands.h"

namespace korvel::cli {
namespace {

// The buffer reports the end of input as this int, distinct from every byte value, which is why
// Get and Peek return int.
constexpr int kEnd = std::char_traits<char>::eof();

bool NeedsQuotes(const std::string& text) {
  return text.empty() || text.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

void WriteCsvRow(std::ostream& out, const std::vector<TFieldText>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out << ',';
    // A null cell writes nothing between commas; an empty text reaches the quoting path and writes
    // "".
    if (!cells[i]) continue;
    const std::string& text = *cells[i];
    if (!NeedsQuotes(text)) {
      out << text;
      continue;
    }
    out << '"';
    for (char c : text) {
      if (c == '"') out << '"';
      out << c;
    }
    out << '"';
  }
  out << '\n';
}

TCsvReader::TCsvReader(std::istream& in) : in_(in.rdbuf()) {}

int TCsvReader::Get() {
  const int c = in_->sbumpc();
  if (c == kEnd) return c;
  ++bytesRead_;
  if (c == '\n') ++line_;
  return c;
}

int TCsvReader::Peek() { return in_->sgetc(); }

bool TCsvReader::ReadRow(std::vector<TFieldText>& cells) {
  cells.clear();
  if (!started_) {
    started_ = true;
    // A UTF-8 byte-order mark is not part of the first field.
    if (Peek() == 0xEF) {
      Get();
      if (Get() != 0xBB || Get() != 0xBF)
        throw TInputError("line 1: the file starts with a broken byte-order mark");
    }
  }
  for (;;) {  // skip empty lines, or take one as a row of one null cell
    const int c = Peek();
    if (c == kEnd) return false;
    if (c != '\n' && c != '\r') break;
    // Taken before Get passes the line end, so a null-cell row reports the blank line's own
    // number.
    const int64_t line = line_;
    Get();
    if (c == '\r' && Peek() == '\n') Get();
    if (blankLinesAreRows_) {
      rowLine_ = line;
      cells.emplace_back(std::nullopt);
      return true;
    }
  }
  rowLine_ = line_;
  for (;;) {
    // Each reader stops before its delimiter, which Get takes next; input that ends right after a
    // comma gives a final null cell, so "a," reads as two cells.
    cells.push_back(Peek() == '"' ? ReadQuoted() : ReadUnquoted());
    const int c = Get();
    if (c == ',') continue;
    if (c == '\r' && Peek() == '\n') Get();
    return true;  // LF, CR, CRLF or the end of the input ends the row
  }
}

TFieldText TCsvReader::ReadQuoted() {
  const int64_t startLine = line_;
  Get();  // the opening quote
  std::string text;
  for (;;) {
    const int c = Get();
    if (c == kEnd)
      throw TInputError("line " + std::to_string(startLine) + ": a quoted field is not closed");
    if (c == '"') {
      if (Peek() != '"') break;
      Get();
    }
    text += char(c);
  }
  const int next = Peek();
  if (next != ',' && next != '\r' && next != '\n' && next != kEnd)
    throw TInputError("line " + std::to_string(line_) + ": text after a closing quote");
  return text;
}

TFieldText TCsvReader::ReadUnquoted() {
  std::string text;
  for (int c = Peek(); c != ',' && c != '\r' && c != '\n' && c != kEnd; c = Peek()) {
    if (c == '"')
      throw TInputError("line " + std::to_string(line_) +
                        ": a quote inside an unquoted field (quote the whole field)");
    text += char(Get());
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace korvel::cli
