#include <cstdio>

#include "kbx/scope_core.h"

namespace {

// Until a program binds its own, failures still reach the user.
void report_to_stderr(void *, MSGS, const char *text) { std::fprintf(stderr, "%s\n", text); }

ReportFn g_report = report_to_stderr;
void *g_report_ctx = nullptr;

}  // namespace

void set_reporter(ReportFn fn, void *ctx)
{
    g_report = fn ? fn : report_to_stderr;
    g_report_ctx = fn ? ctx : nullptr;
}

void report_status(MSGS status)
{
    // Error_Strg has no text for success codes; a reporter always gets one.
    const char *text = Error_Strg(status);
    g_report(g_report_ctx, status, text ? text : "");
}
