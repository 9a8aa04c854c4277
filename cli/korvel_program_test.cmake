# Runs the korvel program itself (under the cross-compiling emulator for the windows target):
# create a table from testdata/reports.schema.json, compare `info` with testdata/reports.info.json
# and check the exit statuses of an engine error and a usage error; then fill the table (import of
# testdata/reports.rows.csv, insert, update, delete), count with a filter, compare `dump` with
# testdata/reports.dump.csv and verify it; finally send the output of the reading commands to /dev/full, where it exists.
# Variables: KORVEL (the program), EMULATOR (may be empty), DATA (testdata folder), WORK (scratch).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DATA}/reports.schema.json ${DATA}/reports.rows.csv DESTINATION ${WORK})

function(korvel expected_status)
  execute_process(COMMAND ${EMULATOR} ${KORVEL} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "korvel ${ARGN}: exit status ${status}, expected ${expected_status}\n"
                        "stdout:\n${out}\nstderr:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

korvel(0 create reports --schema reports.schema.json)
if(NOT out STREQUAL "")
  message(FATAL_ERROR "create printed: ${out}")
endif()

korvel(0 info reports)
file(READ ${DATA}/reports.info.json expected)
string(REPLACE "\r\n" "\n" expected "${expected}")
if(NOT out STREQUAL expected)
  file(WRITE ${WORK}/info.actual.json "${out}")
  message(FATAL_ERROR "info output differs from reports.info.json; see ${WORK}/info.actual.json")
endif()

# Creating over an existing table is an engine error (11013) and leaves the table as it was.
korvel(1 create reports.dat --schema reports.schema.json)
if(NOT err MATCHES "KORVEL Engine Error # 11013")
  message(FATAL_ERROR "unexpected message for an existing table: ${err}")
endif()
if(NOT err MATCHES "exists already; create never replaces a table")
  message(FATAL_ERROR "no hint for an existing table: ${err}")
endif()
korvel(0 info reports.dat)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the table changed after a refused create")
endif()

# A table path must name a file: "." would make ".DAT".
korvel(1 create . --schema reports.schema.json)
if(NOT err MATCHES "KORVEL Engine Error # 11010" OR EXISTS ${WORK}/.DAT)
  message(FATAL_ERROR "create . was not refused: ${err}")
endif()

korvel(2)
if(NOT err MATCHES "usage: korvel .*COMMAND")
  message(FATAL_ERROR "no usage text: ${err}")
endif()
korvel(2 info)
if(NOT err MATCHES "usage: korvel info TABLE")
  message(FATAL_ERROR "no command usage text: ${err}")
endif()

korvel(0 import reports reports.rows.csv)
korvel(0 insert reports "[{\"ReportNo\": 4, \"Amount\": 0}, {\"ReportNo\": 5, \"RptFile\": \"x.rtm\", \"Amount\": 1, \"Created\": \"2024-03-02\"}]")
korvel(0 update reports "{\"Amount\": \"999.99\", \"Created\": \"2024-03-01\"}" --from 5)
korvel(0 delete reports --from 2 --to 2)
korvel(1 insert reports "{\"ReportNo\": 1, \"Amount\": 0, \"Created\": \"1970-01-01\"}")
if(NOT err MATCHES "KORVEL Engine Error # 9729")
  message(FATAL_ERROR "unexpected message for a duplicate key: ${err}")
endif()
korvel(0 count reports --filter "Amount > 0.5 AND Created >= '2024-01-01'")
if(NOT out STREQUAL "2\n")
  message(FATAL_ERROR "count with a filter printed: ${out}")
endif()
korvel(1 dump reports --filter "ReportNo >")
if(NOT err MATCHES "Expression expected but nothing found" OR NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected result of a bad filter: ${out}${err}")
endif()
korvel(0 dump reports)
file(READ ${DATA}/reports.dump.csv expected)
string(REPLACE "\r\n" "\n" expected "${expected}")
if(NOT out STREQUAL expected)
  file(WRITE ${WORK}/dump.actual.csv "${out}")
  message(FATAL_ERROR "dump output differs from reports.dump.csv; see ${WORK}/dump.actual.csv")
endif()
korvel(0 verify reports)
if(NOT out MATCHES "clean")
  message(FATAL_ERROR "verify did not find the table clean: ${out}")
endif()

# Output that cannot be written (a full disk) ends with an error, never with exit status 0.
if(EXISTS /dev/full)
  foreach(command "dump;reports" "dump;reports;--format;json" "info;reports" "verify;reports"
                  "--help")
    execute_process(COMMAND ${EMULATOR} ${KORVEL} ${command} WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE status OUTPUT_FILE /dev/full ERROR_VARIABLE err)
    if(NOT status STREQUAL "1" OR NOT err MATCHES "the output could not be written")
      message(FATAL_ERROR "korvel ${command} > /dev/full: exit status ${status}\n${err}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK})
