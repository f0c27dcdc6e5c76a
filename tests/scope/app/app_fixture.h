// Shared pieces of the window program's tests: a scratch folder with its own
// settings, the failure reports and message boxes recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QSettings>
#include <QString>
#include <QStringList>

#include "ui_messages.h"
#include "kbx/scope_core.h"
#include "support/scratch_dir.h"

namespace kbx::test {

struct Report {
    MSGS status;
    std::string text;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path().string()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.path().string()));
        set_reporter(&AppFixture::record, this);
        ui::set_message_sink([this](QWidget *, const QString &text) { messages_.append(text); });
    }
    void TearDown() override
    {
        ui::set_message_sink({});
        set_reporter(nullptr, nullptr);
    }

    static void record(void *ctx, MSGS status, const char *text)
    {
        static_cast<AppFixture *>(ctx)->reports_.push_back({status, text});
    }

    ScratchDir dir_;
    std::vector<Report> reports_;
    QStringList messages_;
};

}  // namespace kbx::test
