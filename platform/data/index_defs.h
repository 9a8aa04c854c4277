// TIndexDefs: the list of index definitions of a dataset (name, ";"-separated field names,
// options), and the search for an index by its fields.
//
// Invariants: names and field lists are matched ignoring case; the list owns its definitions;
// Updated() is true between a dataset's reading of the definitions and the next change of a
// property that names the dataset's content.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvel::data {

class TDataSet;

struct TIndexOptions {
  bool Primary = false;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Expression = false;
  bool operator==(const TIndexOptions&) const = default;
};

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

  const std::string& Name() const { return name_; }
  // The key fields, separated by ";", in key order.
  const std::string& Fields() const { return fields_; }
  const TIndexOptions& Options() const { return options_; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  // `dataSet` reads the definitions on Update (may be null for a free list).
  explicit TIndexDefs(TDataSet* dataSet = nullptr) : dataSet_(dataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int Count() const { return static_cast<int>(defs_.size()); }
  const TIndexDef& Items(int index) const { return *defs_.at(static_cast<size_t>(index)); }
  const TIndexDef& operator[](int index) const { return Items(index); }

  const TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear() { defs_.clear(); }
  // -1 when no index has that name.
  int IndexOf(const std::string& name) const;
  // Raises "Index '%s' not found".
  const TIndexDef& Find(const std::string& name) const;

  // The index for the ";"-separated field names: first one whose field list equals `fields`
  // (ignoring case), else one whose list begins with `fields` followed by ";". Descending and
  // expression indexes never match; with `caseInsensitive`, only case-insensitive indexes do.
  // Null when none matches.
  const TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // The same, raising "No index for fields '%s'" when none matches.
  const TIndexDef& FindIndexForFields(const std::string& fields) const;

  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  // Reads the definitions through the dataset's UpdateIndexDefs unless up to date.
  void Update();

  void Assign(const TIndexDefs& other);

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> defs_;
  bool updated_ = false;
};

}  // namespace korvel::data
