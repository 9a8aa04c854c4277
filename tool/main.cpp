// addreport: registers the report "LAW CONTRACT 05/16" in the host application's reports table
// and tells the outcome in a message box. Takes no arguments.
#include "tool/report_registration.h"

int main() { return korvel::tool::RunReportRegistration(); }
