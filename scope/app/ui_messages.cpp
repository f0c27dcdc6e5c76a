#include "ui_messages.h"

#include <QMessageBox>
#include <QString>

#include "resources.h"
#include "kbx/scope_core.h"

namespace ui {

namespace {

MessageSink g_sink;
int g_reports_showing = 0;

// The status text, and under it where and why, when the library said so.
void report_in_box(void *, MSGS, const char *text)
{
    ++g_reports_showing;
    QString message = QString::fromLocal8Bit(text);
    if (const char *detail = kbx_failure_detail(); *detail) message += QStringLiteral("\n\n") + QString::fromLocal8Bit(detail);
    show_message(nullptr, message);
    --g_reports_showing;
}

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

void bind_status_reporter() { set_reporter(report_in_box, nullptr); }

bool status_report_showing() { return g_reports_showing > 0; }

}  // namespace ui
