/*
 * Keeps a data source's cached view of its dataset's state and relays the dataset's events to its
 * links and handlers. SetDataSet and SetEnabled both end in UpdateState, which caches the
 * effective state and tells each link only when that state changes. DataEvent drops every event
 * except deUpdateState while the cached state is dsInactive. Adding or removing a link makes the
 * dataset recompute its window size from all links.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_link.h"
#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"

namespace korvel::data {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // The links stay alive and only forget this source; they are told that they are inactive.
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // The check runs before anything changes, so on the error the source stays connected to its
  // previous dataset.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(kCircularDataLink);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
  // Links hear nothing when the effective state is unchanged. For example, switching from one open
  // dataset to another, both in dsBrowse, sends them no notification.
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateState();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Walks the master chain of `dataSet`; a bound on the steps keeps a damaged chain finite.
  const TDataSource* source = dataSet != nullptr ? dataSet->GetDataSource() : nullptr;
  // The 1024-step bound makes a chain that loops without passing this source end with false.
  for (int steps = 0; source != nullptr && steps < 1024; ++steps) {
    if (source == this) return true;
    source = source->DataSet() != nullptr ? source->DataSet()->GetDataSource() : nullptr;
  }
  return false;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TDataSource::UpdateState() {
  const TDataSetState state =
      enabled_ && dataSet_ != nullptr ? dataSet_->State() : TDataSetState::dsInactive;
  if (state == state_) return;
  state_ = state;
  // A link's handler may detach links, so the loop runs over a copy. Each link is checked against
  // the live list, so one removed meanwhile is skipped.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->UpdateState();
  }
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, TDataEventInfo info) {
  if (event == TDataEvent::deUpdateState) return UpdateState();
  // While the source is disabled or has no dataset, no event reaches its links or handlers.
  // deUpdateState is handled above, so re-enabling still gets through.
  if (state_ == TDataSetState::dsInactive) return;
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
  // Handlers run after all links. OnDataChange gets the field only for deFieldChange and null for
  // the other content events. deCheckBrowseMode and dePropertyChange reach no handler.
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, info.Field);
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  links_.push_back(link);
  // A new link may raise the largest BufferCount, which the dataset uses as its window size.
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // Erases every occurrence of the link. A link that is not in the list leaves the list as it was,
  // though the count is still recomputed.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

}  // namespace korvel::data
