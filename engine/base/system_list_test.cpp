/*
 * Tests the growable pointer list, engine memory blocks, per-session passwords and engine start
 * and stop through their public calls. Items are small integers cast to pointers by P, so the list
 * never holds real memory. ListErrorOf turns a raised EListError into its message and returns an
 * empty string when nothing is raised, so one test can check several misuses in a row. The
 * password test runs on the engine fixture, while the lifecycle test stops and restarts the engine
 * itself.
 */
#include "engine/base/system_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/engine_memory.h"
#include "engine/base/file_session.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

void* P(intptr_t n) { return reinterpret_cast<void*>(n); }

std::string ListErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "";
}

// Exactly 95 items are added, so the last capacity equals the count. The expected steps are 4, 4,
// 4, then 16 four times, then 19 (a quarter of 76).
TEST(SystemList, CapacityGrowsByTheGrowthSteps) {
  TSystemList list;
  std::vector<int32_t> seen{list.Capacity()};
  for (int i = 0; i < 95; ++i) {
    list.Add(P(i + 1));
    if (list.Capacity() != seen.back()) seen.push_back(list.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 4, 8, 12, 28, 44, 60, 76, 95}));
  for (int i = 0; i < 95; ++i) EXPECT_EQ(list.Get(i), P(i + 1));
}

TEST(SystemList, InsertDeleteMoveKeepOrder) {
  TSystemList list;
  for (int i = 1; i <= 5; ++i) list.Add(P(i));
  list.Insert(0, P(10));
  list.Insert(list.Count(), P(11));  // at Count appends
  list.Delete(2);                    // removes 2
  // Move takes the item out and reinserts it, rather than swapping: 10,1,3,4,5,11 becomes
  // 1,3,4,10,5,11.
  list.Move(0, 3);
  std::vector<void*> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  EXPECT_EQ(items, (std::vector<void*>{P(1), P(3), P(4), P(10), P(5), P(11)}));
  EXPECT_EQ(list.First(), P(1));
  EXPECT_EQ(list.Last(), P(11));
}

TEST(SystemList, MisuseRaisesListErrors) {
  TSystemList list;
  list.Add(P(1));
  // Delete at Count is out of range, although Insert at Count appends.
  EXPECT_EQ(ListErrorOf([&] { list.Delete(list.Count()); }), "List index out of bounds (1)");
  EXPECT_EQ(ListErrorOf([&] { list.Get(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListErrorOf([&] { list.Insert(3, P(2)); }), "List index out of bounds (3)");
  EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(262141); }), "List capacity out of bounds (262141)");
  // With one item held, a capacity below Count is refused, as is zero.
  EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(0); }), "List capacity out of bounds (0)");
  EXPECT_EQ(ListErrorOf([&] { list.SetCount(-1); }), "List count out of bounds (-1)");
  EXPECT_EQ(ListErrorOf([&] { list.Move(0, 1); }), "List index out of bounds (1)");
  // None of the refused calls above changed the list.
  EXPECT_EQ(list.Count(), 1);
}

TEST(SystemList, SetCountFillsWithNullAndClearFreesAll) {
  TSystemList list;
  list.Add(P(7));
  // Growing the count past the capacity sets the capacity to exactly the new count (10), not to a
  // growth step, and the new slots read as null.
  list.SetCount(10);
  EXPECT_EQ(list.Capacity(), 10);
  EXPECT_EQ(list.Get(0), P(7));
  for (int i = 1; i < 10; ++i) EXPECT_EQ(list.Get(i), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.List(), nullptr);
}

TEST(SystemList, SortOrdersItems) {
  TSystemList list;
  for (intptr_t v : {5, 3, 9, 1, 7, 3}) list.Add(P(v));
  list.Sort([](void* a, void* b) {
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  std::vector<void*> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  EXPECT_EQ(items, (std::vector<void*>{P(1), P(3), P(3), P(5), P(7), P(9)}));
}

TEST(EngineMemory, BlocksAndGrowthAreZeroFilled) {
  EXPECT_EQ(EngineAlloc(0), nullptr);
  auto* block = static_cast<uint8_t*>(EngineAlloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  for (int i = 0; i < 16; ++i) block[i] = 0xAB;
  // Realloc keeps the old bytes and zero-fills the grown part, which the next two loops check.
  block = static_cast<uint8_t*>(EngineRealloc(block, 4096));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0xAB);
  for (int i = 16; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  EngineFree(block);
  // EngineFree takes the variable by reference and nulls it.
  EXPECT_EQ(block, nullptr);
  EngineFree(block);  // freeing a null variable does nothing
}

using FileSessionTest = testing::EngineTest;

TEST_F(FileSessionTest, PasswordsAreKeptOnceAndCaseSensitive) {
  TFileSession* s = GetCurrentFileSession();
  s->AddPassword("Secret");
  s->AddPassword("Secret");
  // Adding a duplicate or an empty password adds nothing, so the count below stays 1.
  s->AddPassword("");
  EXPECT_EQ(s->Passwords->Count(), 1u);
  EXPECT_TRUE(s->HasPassword("Secret"));
  EXPECT_FALSE(s->HasPassword("secret"));
  // Removal matches case, so "SECRET" leaves "Secret" in place.
  s->RemovePassword("SECRET");
  EXPECT_TRUE(s->HasPassword("Secret"));
  s->AddPassword("Other");
  s->RemovePassword("Secret");
  EXPECT_FALSE(s->HasPassword("Secret"));
  s->RemoveAllPasswords();
  EXPECT_EQ(s->Passwords->Count(), 0u);
}

TEST(EngineLifecycle, StartStopAndSessionSwitching) {
  // Stops the engine first, so the test starts from a stopped state whatever ran before; the
  // directory calls must then raise.
  FinalizeEngine();
  EXPECT_EQ(testing::EngineErrorOf([] { SetSessionPrivateDirectory("x"); }), kErrNotInitialized);
  EXPECT_EQ(testing::EngineErrorOf([] { GetSessionPrivateDirectory(); }), kErrNotInitialized);
  InitializeEngine();
  TFileSession* first = GetCurrentFileSession();
  InitializeEngine();  // a second start changes nothing
  EXPECT_EQ(GetCurrentFileSession(), first);
  SetSessionPrivateDirectory("C:\\PRIV");
  auto other = CreateFileSession();
  SetCurrentFileSession(other.get());
  // The private directory belongs to a session: a new session starts with none.
  EXPECT_EQ(GetSessionPrivateDirectory(), "");
  FreeFileSession(std::move(other));
  // Freeing the current session makes the first session current again, with its directory intact.
  EXPECT_EQ(GetCurrentFileSession(), first);
  EXPECT_EQ(GetSessionPrivateDirectory(), "C:\\PRIV");
  FinalizeEngine();
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(CurrentFileSessionOrNull(), nullptr);
}

}  // namespace
}  // namespace korvel
