// TFieldDefs: the list of field definitions a dataset describes its stored fields with (name,
// type, size, required, field number), from which it makes its default field objects.
//
// Invariants: names are matched ignoring case; the list owns its definitions; Updated() is true
// only between a dataset's reading of the definitions and the next change that may alter them
// (a dataset clears it when a property that names its content changes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_types.h"

namespace korvel::data {

class TDataSet;
class TField;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType dataType, int size, bool required, int fieldNo)
      : name_(std::move(name)), dataType_(dataType), size_(size), required_(required),
        fieldNo_(fieldNo) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  bool Required() const { return required_; }
  int FieldNo() const { return fieldNo_; }
  // BCD: total digits (20 unless set).
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool InternalCalcField() const { return internalCalc_; }
  void SetInternalCalcField(bool value) { internalCalc_ = value; }

  // A field object of the definition's type, named, sized and numbered after it, Required as
  // the definition says, owned by `dataSet` and in its field list.
  TField* CreateField(TDataSet* dataSet) const;

 private:
  std::string name_;
  TFieldType dataType_;
  int size_;
  bool required_;
  int fieldNo_;
  int precision_ = 0;
  bool internalCalc_ = false;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(defs_.size()); }
  TFieldDef& Items(int index) const { return *defs_.at(static_cast<size_t>(index)); }
  TFieldDef& operator[](int index) const { return Items(index); }

  // Adds a definition; field number 0 means "next after the last" (Count() + 1).
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false,
                 int fieldNo = 0);
  void Clear() { defs_.clear(); }
  // -1 when no definition has that name.
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name) const;
  // Raises "Field definition '%s' not found".
  TFieldDef& Find(const std::string& name) const;

  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  // Reads the definitions through the dataset (also while it is closed) unless up to date.
  void Update();

  // Copies another list (the dataset binding stays).
  void Assign(const TFieldDefs& other);

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> defs_;
  bool updated_ = false;
};

}  // namespace korvel::data
