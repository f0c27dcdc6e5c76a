/*
 * Shows warnings in a modal box, or hands their text to g_sink when one is set. report_failure has
 * failure_text split an outcome into main text and details, then shows them while
 * g_reports_showing is raised, which status_report_showing reads.
 */
#include "ui_messages.h"

#include <QFontDatabase>
#include <QMessageBox>
#include <QString>
#include <QTextEdit>

#include "resources.h"
#include "kbx/session.h"
#include "kbx/user_files.h"

namespace ui {

namespace {

MessageSink g_sink;
// A count, not a flag: a box runs its own event loop, so a second report can open and close over
// the first.
int g_reports_showing = 0;

}  // namespace

void set_message_sink(MessageSink sink) { g_sink = std::move(sink); }

void show_message(QWidget *parent, const QString &text)
{
    if (g_sink) {
        g_sink(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(res::string_text(res::AFX_IDS_APP_TITLE)), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

FailureText failure_text(const kbx::session::Outcome &outcome)
{
    FailureText said;
    const std::string summary = kbx::reset_failure_summary(outcome.text);
    if (summary.empty()) {
        said.text = QString::fromLocal8Bit(outcome.text.c_str());
    } else {
        said.text = QString::fromLocal8Bit(summary.c_str());
        said.details = QString::fromLocal8Bit(kbx::without_cr(outcome.text).c_str());
    }
    // Detail comes before note, each after a blank line; empty ones add nothing.
    for (const std::string *more : {&outcome.detail, &outcome.note})
        if (!more->empty()) said.text += QStringLiteral("\n\n") + QString::fromLocal8Bit(more->c_str());
    return said;
}

void report_failure(const kbx::session::Outcome &outcome)
{
    const FailureText said = failure_text(outcome);
    ++g_reports_showing;
    // A sink takes one text, so it gets the main text without the details.
    if (g_sink || said.details.isEmpty()) {
        show_message(nullptr, said.text);
    } else {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(res::string_text(res::AFX_IDS_APP_TITLE)), said.text,
                        QMessageBox::Ok);
        box.setDetailedText(said.details);
        // the banner is laid out in columns of blanks
        for (QTextEdit *details : box.findChildren<QTextEdit *>())
            details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        box.exec();
    }
    --g_reports_showing;
}

bool status_report_showing() { return g_reports_showing > 0; }

}  // namespace ui
