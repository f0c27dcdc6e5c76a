// Shared pieces of the window program's tests: a scratch folder with its own
// settings, the message boxes recorded instead of shown, and the app's
// session ended after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QSettings>
#include <QString>
#include <QStringList>

#include "kbx/session.h"
#include "tramik_app.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"
#include "support/scratch_dir.h"

namespace kbx::test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path().string()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.path().string()));
        ui::set_message_sink([this](QWidget *, const QString &text) { messages_.append(text); });
    }
    void TearDown() override
    {
        app().EndSession();  // the next test starts with a session of its own
        ui::set_message_sink({});
    }

    static CTramikApp &app() { return *static_cast<CTramikApp *>(qApp); }

    ScratchDir dir_;
    QStringList messages_;
};

}  // namespace kbx::test
