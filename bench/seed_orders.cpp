// Fills a store with N orders for benchmarks: bench_seed_orders <database file> <count>.
// Orders get serials "bench-<n>", a realistic order text and push status 2 (already pushed), so a
// poll run against this store sees them as known and pushes nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "models/store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <database file> <count>\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const long long count = std::atoll(argv[2]);
  auto start = std::chrono::steady_clock::now();
  {
    auto store = pelora::models::Store::Open(file);  // creates and migrates the schema
    if (!store) return 1;
  }
  SQLite::Database db(file, SQLite::OPEN_READWRITE);
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO orders(order_serial, order_data, push_status, push_log) VALUES(?,?,2,?)");
  for (long long n = 1; n <= count; ++n) {
    std::string serial = fmt::format("bench-{}", n);
    std::string data = fmt::format(
        R"({{"id":{},"status":1,"order_number":"{}","remark":"","seat":{{"id":12,"status":1,"table_number":3,"remark":""}},"device":null,"dishes":[{{"id":5,"name":"鱼香肉丝","count":2}},{{"id":6,"name":"米饭","count":1}}]}})",
        n, serial);
    insert.bind(1, serial);
    insert.bind(2, data);
    insert.bind(3, "\n\n【处理订单设备信息】{\"id\":12} to A1 p1");
    insert.exec();
    insert.reset();
    if (n % 100000 == 0) {
      db.exec("COMMIT");
      db.exec("BEGIN");
    }
  }
  db.exec("COMMIT");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seeded %lld orders into %s in %.1f s\n", count, file.c_str(), seconds);
  return 0;
}
