// table_example DIRECTORY: lists the table "Reports" of the directory and adds a row to it.
#include <iostream>

#include "components/example/table_example.h"
#include "platform/rtl/exceptions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: table_example DIRECTORY\n";
    return 2;
  }
  try {
    korvel::example::ListAndAddReport(argv[1], std::cout);
  } catch (const korvel::Exception& e) {
    std::cerr << e.Message() << "\n";
    return 1;
  }
  return 0;
}
