// korvel_sqlite_count DATABASE BOUND: prints SELECT count(*) FROM t WHERE Amount < BOUND of the
// benchmark's SQLite database, the SQLite side of the workload that times whole program runs.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvel_sqlite_count DATABASE BOUND\n");
    return 2;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int status = 1;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE Amount < ?", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(statement, 1, std::strtoll(argv[2], nullptr, 10)) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    std::printf("%lld\n", static_cast<long long>(sqlite3_column_int64(statement, 0)));
    status = 0;
  } else {
    std::fprintf(stderr, "korvel_sqlite_count: %s\n", sqlite3_errmsg(db));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return status;
}
