/*
 * Keeps the ownership tree and the two-way free-notification links. The constructor joins the
 * owner's list. The destructor tells each watcher, frees the owned components newest first and
 * leaves its owner's list, so no pointer to a destroyed component remains in any list.
 */
#include "platform/data/component.h"

#include <algorithm>

#include "platform/rtl/text.h"

namespace korvel::data {

namespace {

// Removes the first match only; FreeNotification never stores a pair twice, so one is all there
// is. Absent is a no-op.
void Erase(std::vector<TComponent*>& list, TComponent* component) {
  auto at = std::find(list.begin(), list.end(), component);
  if (at != list.end()) list.erase(at);
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set first, so any Notification run from here on can see Destroying().
  destroying_ = true;
  // Tell everyone who watches this component, then forget the links both ways.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    // The back-link goes before the watcher is told, so a later RemoveFreeNotification or
    // destruction by the watcher finds nothing left to this one.
    Erase(other->free_notifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* component = components_.back();
    // Taken out of the list before delete, so the child's destructor finds owner_ null and does
    // not touch this list.
    RemoveComponent(component);
    delete component;
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty name matches nothing, not even unnamed components.
  if (name.empty()) return nullptr;
  for (TComponent* component : components_) {
    if (SameText(component->name_, name)) return component;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // A component already in this list is taken out and pushed to the end again.
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component->owner_ != this) return;
  // Told before the erase, so the override still sees Owner() as this.
  Notification(component, TOperation::opRemove);
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), other) == free_notifies_.end()) {
    free_notifies_.push_back(other);
    other->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  Erase(free_notifies_, other);
  Erase(other->free_notifies_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace korvel::data
