// The one place the window program shows a message box, and the form of a
// failure the session reports. Tests put a sink in its place so
// that no box waits for a click.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace kbx::session {
struct Outcome;
}

namespace ui {

using MessageSink = std::function<void(QWidget *parent, const QString &text)>;

// An empty sink restores the message box.
void set_message_sink(MessageSink sink);

// A box with the text and an OK button, titled with the program's name.
void show_message(QWidget *parent, const QString &text);

// One failure, in one box with no parent window: the status text, and under
// it where and why when the library said, and the folders searched for an
// image found nowhere. The reset test's banner, written for another system,
// is said in two lines; the box's Details show it whole, in a fixed font
// that keeps its columns.
void report_failure(const kbx::session::Outcome &outcome);

// What that box says, and what its Details hold (empty: no Details).
struct FailureText {
    QString text;
    QString details;
};
FailureText failure_text(const kbx::session::Outcome &outcome);

// True while a failure report is on screen. Timer ticks keep arriving under
// a box's own message loop; the view skips its poll meanwhile, so a board
// that stopped answering does not stack one box per tick.
bool status_report_showing();

}  // namespace ui
