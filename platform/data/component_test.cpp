/*
 * Tests TComponent through Probe, which logs its own destruction and each free notice it gets, and
 * checks the order of frees, name lookup, list upkeep when owners change, and single notices
 * whichever side of a FreeNotification link goes first.
 */
#include "platform/data/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::data {
namespace {

// Records its own destruction and the removal notices it receives.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) { SetName(std::move(name)); }
  ~Probe() override { log_->push_back("free " + Name()); }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // Removals from its own list come while Owner() is still this, so only free notices are
    // logged.
    if (operation == TOperation::opRemove && component->Owner() != this) {
      log_->push_back(Name() + " told " + component->Name());
    }
  }

 private:
  std::vector<std::string>* log_;
};

TEST(Component, OwnerFreesOwnedNewestFirstAndFindsByNameIgnoringCase) {
  std::vector<std::string> log;
  auto* root = new Probe(nullptr, "root", &log);
  new Probe(root, "first", &log);
  auto* second = new Probe(root, "Second", &log);
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(root->FindComponent("SECOND"), second);
  EXPECT_EQ(root->FindComponent("none"), nullptr);
  delete root;  // a subclass's destructor body runs before the base frees what it owns
  // "free root" comes first because Probe's destructor body runs before the base frees the owned
  // components, and those go newest first.
  EXPECT_EQ(log, (std::vector<std::string>{"free root", "free Second", "free first"}));
}

TEST(Component, DeletingAnOwnedComponentLeavesItsOwnersList) {
  std::vector<std::string> log;
  Probe root(nullptr, "root", &log);
  auto* child = new Probe(&root, "child", &log);
  delete child;
  EXPECT_EQ(root.ComponentCount(), 0);
  Probe other(nullptr, "other", &log);
  auto* moved = new Probe(&root, "moved", &log);
  // Moving to another owner takes the component out of root's list.
  other.InsertComponent(moved);
  EXPECT_EQ(root.ComponentCount(), 0);
  EXPECT_EQ(moved->Owner(), &other);
}

TEST(Component, FreeNotificationTellsOnceWhicheverSideGoesFirst) {
  std::vector<std::string> log;
  auto* watcher = new Probe(nullptr, "watcher", &log);
  auto* watched = new Probe(nullptr, "watched", &log);
  watcher->FreeNotification(watched);
  delete watched;
  // watched logs its own free before its base destructor tells the watcher.
  EXPECT_EQ(log, (std::vector<std::string>{"free watched", "watcher told watched"}));
  log.clear();
  auto* again = new Probe(nullptr, "again", &log);
  watcher->FreeNotification(again);
  delete watcher;  // `again` is told that the watcher goes, and nothing dangles afterwards
  // No notice here: the watcher's destructor dropped the link at both ends.
  delete again;
  EXPECT_EQ(log, (std::vector<std::string>{"free watcher", "again told watcher", "free again"}));
}

}  // namespace
}  // namespace korvel::data
