# Runs the korvel program itself (under the cross-compiling emulator for the windows target):
# create a table from testdata/reports.schema.json, compare `info` with testdata/reports.info.json
# and check the exit statuses of an engine error and a usage error.
# Variables: KORVEL (the program), EMULATOR (may be empty), DATA (testdata folder), WORK (scratch).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DATA}/reports.schema.json DESTINATION ${WORK})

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
korvel(0 info reports.dat)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the table changed after a refused create")
endif()

korvel(2)
if(NOT err MATCHES "usage: korvel COMMAND")
  message(FATAL_ERROR "no usage text: ${err}")
endif()
korvel(2 info)
if(NOT err MATCHES "usage: korvel info TABLE")
  message(FATAL_ERROR "no command usage text: ${err}")
endif()
file(REMOVE_RECURSE ${WORK})
