#include "ui_messages.h"

#include <QMessageBox>
#include <QString>

#include "resources.h"
#include "kbx/session.h"

namespace ui {

namespace {

MessageSink g_sink;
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

void report_failure(const kbx::session::Outcome &outcome)
{
    QString message = QString::fromLocal8Bit(outcome.text.c_str());
    for (const std::string *more : {&outcome.detail, &outcome.note})
        if (!more->empty()) message += QStringLiteral("\n\n") + QString::fromLocal8Bit(more->c_str());
    ++g_reports_showing;
    show_message(nullptr, message);
    --g_reports_showing;
}

bool status_report_showing() { return g_reports_showing > 0; }

}  // namespace ui
