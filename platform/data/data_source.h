// TDataSource: the connection point between one dataset and any number of data links (controls,
// master/detail links). It forwards the dataset's data events to its links and tells its own
// OnStateChange/OnDataChange/OnUpdateData handlers.
//
// Invariants: a source is in its dataset's source list exactly while DataSet() is that dataset;
// a link is in a source's link list exactly while its DataSource() is that source. Either side
// may be destroyed first: the other forgets it.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_types.h"

namespace korvel::data {

class TDataLink;
class TDataSet;
class TDataSource;

using TDataSourceNotifyEvent = std::function<void(TDataSource& source)>;
using TDataChangeEvent = std::function<void(TDataSource& source, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // Connects to `dataSet` (none: disconnects). Raises "Circular datalinks are not allowed" when
  // this source is already in `dataSet`'s chain of master sources.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // The dataset's state; dsInactive without a dataset or while disabled.
  TDataSetState State() const { return state_; }
  // True when this source is `dataSet`'s master source, or its master's, and so on up the chain.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  int DataLinkCount() const { return static_cast<int>(links_.size()); }

  TDataSourceNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  // Called by the dataset for each of its data events.
  void DataEvent(TDataEvent event, TDataEventInfo info);
  // Follows the dataset's state (dsInactive while disabled) and tells the links.
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool enabled_ = true;
};

}  // namespace korvel::data
