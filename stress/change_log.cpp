/*
 * Writes and reads the change logs. RowHash and FieldsHash fold a row's values into 64-bit hashes,
 * and HashText prints them as 16 lower-case hex digits. TChangeLog appends begin, done and fail
 * lines to a file and flushes each one. ReplayLogs reads the files back in the order given,
 * passing each line to ApplyLine, which keeps per key the last settled hash and at most one begun
 * change, so a later line for a key overrides an earlier one. A line that ApplyLine rejects, or
 * whose hash is not hex, stops the replay with its file and line number.
 */
#include "stress/change_log.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvel::stress {
namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Xors each byte in, then multiplies; the multiply wraps modulo 2^64 because the type is unsigned.
void HashBytes(uint64_t& hash, const std::string& bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
}

// The whole text must be hex: "00aa" gives 0xAA, "zz" makes stoull throw invalid_argument, and
// "0aq" stops early and throws here. These errors derive from logic_error, which ReplayLogs
// catches.
uint64_t ParseHash(const std::string& text) {
  size_t used = 0;
  const uint64_t hash = std::stoull(text, &used, 16);
  if (used != text.size()) throw std::invalid_argument(text);
  return hash;
}

// One line applied to the rows; false when the line is not understood.
bool ApplyLine(const std::string& line, TExpectedRows& rows) {
  std::istringstream words(line);
  std::string step, change, hashText, fieldsText, rest;
  int32_t key = 0;
  // A line needs at least four words, and its change must be one letter among A, M, B and D.
  if (!(words >> step >> change >> key >> hashText) || change.size() != 1 ||
      std::string("AMBD").find(change[0]) == std::string::npos)
    return false;
  const bool begin = step == "begin";
  // A begin line needs a fifth word, the fields hash, and no line may carry a word beyond its
  // last.
  if ((begin && !(words >> fieldsText)) || (words >> rest)) return false;
  const bool removes = change[0] == char(TChange::Delete);
  std::optional<uint64_t> hash, fieldsHash;
  // Delete and fail lines log "-" instead of a hash, so they are not parsed; a done delete thus
  // leaves Hash nullopt, meaning the row must be absent.
  if (!removes && step != "fail") hash = ParseHash(hashText);
  if (!removes && begin) fieldsHash = ParseHash(fieldsText);
  // An unseen key gets a default row (absent, not pending), so the first line for a key starts
  // from an absent row.
  TExpectedRow& row = rows[key];
  if (begin) {
    row.Pending = true;
    row.PendingHash = hash;
    row.PendingFieldsHash = fieldsHash;
  } else if (step == "done") {
    // A done line replaces the whole row: "begin A 1 a1 f1" followed by "done A 1 a1" leaves Hash
    // 0xA1 with nothing pending.
    row = TExpectedRow{hash, false, std::nullopt, std::nullopt};
  } else if (step == "fail") {
    // A fail line drops only the begun change; the settled hash stays as it was.
    row.Pending = false;
    row.PendingHash.reset();
    row.PendingFieldsHash.reset();
  } else {
    return false;
  }
  return true;
}

// For example, ("done", Append, 7, "00aa") gives "done A 7 00aa\n".
std::string Line(const char* step, TChange change, int32_t key, const std::string& hashes) {
  return std::string(step) + " " + char(change) + " " + std::to_string(key) + " " + hashes + "\n";
}

}  // namespace

// The 0x1f bytes around qty mark where the name ends and the notes begin, so "nam"/"enotes" and
// "name"/"notes" hash differently; the "v" prefix keeps the text "null" apart from a NULL value.
uint64_t RowHash(const std::string& name, int32_t qty, const std::optional<std::string>& notes) {
  uint64_t hash = kFnvOffset;
  HashBytes(hash, name);
  HashBytes(hash, "\x1f" + std::to_string(qty) + "\x1f");
  HashBytes(hash, notes ? "v" + *notes : "null");
  return hash;
}

// Ends with "fields" instead of the Blob value, so two rows that differ only in Notes get the same
// result.
uint64_t FieldsHash(const std::string& name, int32_t qty) {
  uint64_t hash = kFnvOffset;
  HashBytes(hash, name);
  HashBytes(hash, "\x1f" + std::to_string(qty) + "\x1f" + "fields");
  return hash;
}

std::string HashText(uint64_t hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills the digits from the last one backwards, four bits at a time, so the text always has 16
  // digits: 0xABC gives "0000000000000abc".
  for (size_t i = text.size(); i-- > 0; hash >>= 4) text[i] = kDigits[hash & 0xF];
  return text;
}

// Mode "ab" creates the file if needed and appends to it; binary mode keeps "\n" untranslated on
// Windows.
TChangeLog::TChangeLog(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {
  if (!file_) throw std::runtime_error("cannot open the change log " + path);
}

TChangeLog::~TChangeLog() { std::fclose(file_); }

void TChangeLog::Begin(TChange change, int32_t key, uint64_t hash, uint64_t fieldsHash) {
  // A delete has no row afterwards, so "- -" stands in both hash places.
  Write(Line("begin", change, key,
             change == TChange::Delete ? "- -" : HashText(hash) + " " + HashText(fieldsHash)));
}

void TChangeLog::Done(TChange change, int32_t key, uint64_t hash) {
  Write(Line("done", change, key, change == TChange::Delete ? "-" : HashText(hash)));
}

void TChangeLog::Fail(TChange change, int32_t key) { Write(Line("fail", change, key, "-")); }

void TChangeLog::Write(const std::string& line) {
  // One buffered line, one write: a kill leaves it whole or not at all.
  if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0)
    throw std::runtime_error("cannot write the change log");
}

TExpectedRows ReplayLogs(const std::vector<std::string>& paths) {
  TExpectedRows rows;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the change log " + path);
    std::string line;
    // A last line without its end was cut by a kill: it counts as not written.
    for (int number = 1; std::getline(in, line) && !in.eof(); ++number) {
      // Dropping a trailing CR lets logs with CRLF line ends replay as well.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool understood = false;
      try {
        // A ParseHash error surfaces here as a logic_error and is reported the same way as a line
        // that is not understood.
        understood = ApplyLine(line, rows);
      } catch (const std::logic_error&) {
      }
      if (!understood)
        throw std::runtime_error(path + ":" + std::to_string(number) + ": not a change: " + line);
    }
  }
  return rows;
}

}  // namespace korvel::stress
