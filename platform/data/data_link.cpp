/*
 * Links a data consumer to a data source: SetDataSource registers the link with the source, and
 * UpdateState turns the source's state into the active and editing flags, calling a hook only when
 * a flag changes. DataEvent routes each dataset event to its virtual hook.
 */
#include "platform/data/data_link.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace korvel::data {

TDataLink::~TDataLink() {
  // No notifications: the subclass part is gone already.
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  // Choosing the same source again does nothing, not even UpdateState.
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddDataLink(this);
  // Recomputed after the switch, so the hooks run if the new source's state differs.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetBufferCount(int count) {
  // Zero or negative counts become 1.
  bufferCount_ = std::max(count, 1);
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
}

bool TDataLink::Edit() {
  TDataSet* dataSet = DataSet();
  // What is returned is editing_, which only UpdateState changes, so true comes back only if the
  // dataset's state reaches the link before Edit() returns.
  if (active_ && !editing_ && dataSet != nullptr && dataSet->CanModify()) dataSet->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // Guards against re-entry while UpdateData runs; the flag is reset on an exception, which is
  // then rethrown.
  if (updating_) return;
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::UpdateState() {
  const TDataSetState state =
      dataSource_ != nullptr ? dataSource_->State() : TDataSetState::dsInactive;
  const bool active = state != TDataSetState::dsInactive;
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  // editing is never true while inactive, and ActiveChanged runs before EditingChanged.
  const bool editing = active && IsEditState(state);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, TDataEventInfo info) {
  switch (event) {
    case TDataEvent::deFieldChange: RecordChanged(info.Field); break;
    case TDataEvent::deRecordChange: RecordChanged(nullptr); break;
    case TDataEvent::deDataSetChange: DataSetChanged(); break;
    case TDataEvent::deDataSetScroll: DataSetScrolled(info.Distance); break;
    case TDataEvent::deLayoutChange: LayoutChanged(); break;
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deUpdateState: UpdateState(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    // Property changes need nothing from a link.
    case TDataEvent::dePropertyChange: break;
  }
}

}  // namespace korvel::data
