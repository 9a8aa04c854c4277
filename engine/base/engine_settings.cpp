/*
 * Keeps the two page cache budgets in relaxed atomics so any thread reads them without a lock, and
 * parses the text form of a budget.
 */
#include "engine/base/engine_settings.h"

#include <atomic>
#include <charconv>

namespace korvel {

namespace {

std::atomic<size_t> sharedPageBudget{kDefaultPageCacheBudget.Shared};
std::atomic<size_t> exclusivePageBudget{kDefaultPageCacheBudget.Exclusive};

std::optional<size_t> ParsePages(std::string_view text) {
  size_t pages = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pages);
  // from_chars accepts no sign, blank or prefix, so "+5" and " 5" fail. Trailing text, overflow,
  // or a value above kMaxPageCacheBudget also give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      pages > kMaxPageCacheBudget)
    return std::nullopt;
  return pages;
}

}  // namespace

TPageCacheBudget PageCacheBudget() {
  return {sharedPageBudget.load(std::memory_order_relaxed),
          exclusivePageBudget.load(std::memory_order_relaxed)};
}

void SetPageCacheBudget(const TPageCacheBudget& budget) {
  // The two stores are separate, so a concurrent reader may see one new budget and one old.
  sharedPageBudget.store(budget.Shared, std::memory_order_relaxed);
  exclusivePageBudget.store(budget.Exclusive, std::memory_order_relaxed);
}

std::optional<TPageCacheBudget> ParsePageCacheBudget(std::string_view text) {
  // "512" sets both budgets, and "512,1024" gives 512 and 1024. "512," and "1,2,3" fail because a
  // part is empty or has text left over.
  const size_t comma = text.find(',');
  const std::optional<size_t> shared = ParsePages(text.substr(0, comma));
  const std::optional<size_t> exclusive =
      comma == std::string_view::npos ? shared : ParsePages(text.substr(comma + 1));
  if (!shared || !exclusive) return std::nullopt;
  return TPageCacheBudget{*shared, *exclusive};
}

}  // namespace korvel
