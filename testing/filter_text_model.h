// Test support of the filter text tests: a table of every filterable type kept beside a model of
// its rows, random filter texts, and a plain evaluation of what a text means over the model rows.
//
// The evaluation writes the rules out again, independently of the text compiler and the engine:
// how a text reads (precedence, a constant on the left, NULL, bare Boolean fields, the final "*"
// of a partial compare, the case-insensitive option) and how the engine then compares (NULL with
// = and <> only, the other relations on the value bytes as they stand, the type pairs, locale
// text order). Invariants: every text made here compiles; its constants are exactly the model's
// values (whole seconds for times, at most two decimals for numbers); the same random sequence
// gives the same table and the same texts on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "platform/rtl/format_settings.h"

namespace korvel::testing {

// Fields of the table, in record order (field numbers: value + 1).
enum TTextField : int {
  tfId,     // Integer, unique, never NULL
  tfQty,    // Integer, indexed
  tfSmall,  // SmallInt
  tfWord,   // Word
  tfPrice,  // Float
  tfCash,   // Float, money subtype (a currency field)
  tfName,   // String(10), indexed case-sensitively and case-insensitively
  tfCode,   // String(6)
  tfDay,    // Date, indexed
  tfTime,   // Time
  tfStamp,  // TimeStamp
  tfFlag,   // Boolean
  tfAmt,    // BCD with 2 decimals
  tfCount,
};

const char* TextFieldName(int field);

struct TTextTableOptions {
  bool Primary = true;      // Id is the primary index (else a unique ById: physical order by "")
  uint16_t LanguageId = 0;  // 0: no locale
};

TTableSchema TextModelSchema(const TTextTableOptions& options);
// The secondary index names of the table (ById only without a primary index).
std::vector<std::string> TextModelIndexes(const TTextTableOptions& options);

// A value: Null, or I for integers, Boolean (0/1), day numbers, milliseconds of a day and BCD in
// 1/10000 units; D for Float, currency and timestamp milliseconds; S for strings.
struct TTextValue {
  bool Null = true;
  int64_t I = 0;
  double D = 0;
  std::string S;
};

struct TTextRow {
  std::array<TTextValue, tfCount> F;
  int32_t Id() const { return int32_t(F[tfId].I); }
};

// Random rows (about one field in six NULL).
TTextRow MakeTextRow(int32_t id, std::mt19937& random);
// Appends the rows through the engine.
void AppendTextRows(TDataFile& file, const std::vector<TTextRow>& rows);

// How constants are written: in the process's format settings (the components) or in the
// canonical texts of the korvel program (YYYY-MM-DD, HH:MM:SS.mmm, "." decimals).
struct TConstantStyle {
  bool Canonical = false;
  TFormatSettings Settings;
};

struct TTextNode;

// A random filter: its text, its options and the meaning the model evaluates.
struct TTextFilter {
  std::string Text;
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
  std::shared_ptr<const TTextNode> Root;
};

TTextFilter MakeTextFilter(std::mt19937& random, const TConstantStyle& style, int depth);

// Whether the row passes the filter, in the table's locale.
bool TextModelPasses(const TTextFilter& filter, const TTextRow& row, uint16_t languageId,
                     uint16_t sortId);

}  // namespace korvel::testing
