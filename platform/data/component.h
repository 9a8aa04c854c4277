// TComponent: the base of everything that lives in an ownership tree (sessions, databases,
// datasets, fields, data sources).
//
// Invariants:
//   - an owned component is in its owner's component list exactly as long as its Owner() is that
//     owner; a component is owned by at most one owner;
//   - deleting an owner deletes its owned components, the newest first, after they have been taken
//     out of its list, so that a component's destructor never sees a half-freed owner list;
//   - deleting an owned component (directly) takes it out of its owner's list first;
//   - a component that asked for FreeNotification of another is told, through Notification with
//     opRemove, while that other one is destroyed, and never again afterwards.
// Destruction order: a subclass's destructor runs first (a dataset closes itself there), then the
// base tells the watchers and frees the owned components. A watcher's Notification therefore sees
// only the TComponent part of a component that goes: it may compare its address and read its
// Name(), nothing else.
// Components are not copyable: they are referenced by pointer across the tree.
#pragma once

#include <string>
#include <vector>

namespace korvel::data {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Names are free text here; they identify a component to its owner's FindComponent (case is
  // ignored, as for every name of the data-access layer).
  void SetName(const std::string& name) { name_ = name; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  TComponent* FindComponent(const std::string& name) const;

  // Moves an owned component to another owner (or to none).
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  // Asks to be told (Notification with opRemove) when `other` is destroyed. Either side may go
  // first: the link is dropped from both ends.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

 protected:
  // Told when a component is inserted into or removed from this one's list, and when a component
  // this one asked FreeNotification of is being destroyed.
  virtual void Notification(TComponent* component, TOperation operation);

  // True while the destructor runs (subclasses check it in notifications).
  bool Destroying() const { return destroying_; }

 private:
  void DestroyComponents();

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  bool destroying_ = false;
};

}  // namespace korvel::data
