// TDataLink: an observer of one data source's dataset (data-aware controls, master/detail links).
// Subclasses override the notifications they need; the base keeps Active() and Editing() in step
// with the dataset and can ask the dataset for a wider buffer window (BufferCount).
//
// Notifications (all called on the dataset's thread, while the dataset is consistent):
//   ActiveChanged      the dataset opened or closed (or the source was enabled/disabled)
//   EditingChanged     the dataset entered or left edit/insert state
//   DataSetChanged     the buffer window was rebuilt (first/last, resync, post, cancel, ...)
//   DataSetScrolled    the active record moved by `distance` records within the window
//   LayoutChanged      the field list changed (default: DataSetChanged)
//   RecordChanged      the active record changed; `field` is the changed field or null (all)
//   UpdateData         write pending values into the fields (before post)
//   CheckBrowseMode    the dataset is about to leave its record (a detail leaves edit mode)
// Invariant: a link is in its source's link list exactly while DataSource() is that source; a
// link must not outlive a source it is still attached to unless it detaches (its destructor does).
#pragma once

#include "platform/data/data_types.h"

namespace korvel::data {

class TDataSet;
class TDataSource;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  // The source's dataset, or null.
  TDataSet* DataSet() const;
  // Attached to an enabled source whose dataset is open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  // Records the link wants in the dataset's buffer window (at least 1).
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);

  // Puts the dataset into edit state when it can; true when it is editing afterwards.
  bool Edit();
  // Asks the link to write pending values (UpdateData) now.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;

  void DataEvent(TDataEvent event, TDataEventInfo info);
  // Re-reads Active() and Editing() from the source and tells the changes.
  void UpdateState();

  TDataSource* dataSource_ = nullptr;
  int bufferCount_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
};

}  // namespace korvel::data
