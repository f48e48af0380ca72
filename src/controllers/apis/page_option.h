// Paging parameters of the Admin API's list requests and the page window they select.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "routers/http_context.h"

namespace pelora::controllers {

struct PageOption {
  int64_t PageSize = 10;  // query key "pageSize"
  int64_t Current = 1;    // query key "current", counted from 1
  std::string Order;      // query key "order"; read but applied by no list
  bool Desc = false;      // query key "desc"; read but applied by no list
};

// Reads the URL query keys pageSize, current, order, desc in that order, each from its first value.
// An absent key leaves its field as it was; an empty value reads as 0 / false. At the first value
// that does not convert (not a decimal number within 64 bits, not a boolean word such as "1", "t",
// "true", "FALSE"), reading stops and that field and all after it stay zero. Finally a PageSize of 0
// becomes 10 and a Current of 0 becomes 1; negative and very large values pass. Never fails.
PageOption GetPageOption(const server::ParamList& query);
PageOption GetPageOption(const server::Context& context);

// The rows a PageOption selects. Limit: PageSize; offset: PageSize * (Current - 1), saturating at the
// 64-bit limits instead of wrapping. A limit of 0 or below means no limit; an offset of 0 or below
// means none.
struct PageWindow {
  int64_t limit = 0;
  int64_t offset = 0;

  bool has_limit() const { return limit > 0; }
  bool has_offset() const { return offset > 0; }

  // Values ready to bind to "LIMIT ? OFFSET ?" in SQLite: -1 is SQLite's "no limit", 0 no offset.
  int64_t SqlLimit() const { return has_limit() ? limit : -1; }
  int64_t SqlOffset() const { return has_offset() ? offset : 0; }
};

PageWindow ToPageWindow(const PageOption& option);

}  // namespace pelora::controllers
