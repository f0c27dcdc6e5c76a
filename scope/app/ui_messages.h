// The one place the window program shows a message box, and the binding of
// the scope core's failure reports to it. Tests put a sink in its place so
// that no box waits for a click.
#pragma once

#include <functional>

class QString;
class QWidget;

namespace ui {

using MessageSink = std::function<void(QWidget *parent, const QString &text)>;

// An empty sink restores the message box.
void set_message_sink(MessageSink sink);

// A box with the text and an OK button, titled with the program's name.
void show_message(QWidget *parent, const QString &text);

// Routes report_status to show_message, with no parent window.
void bind_status_reporter();

// True while a failure report is on screen. Timer ticks keep arriving under
// a box's own message loop; the view skips its poll meanwhile, so a board
// that stopped answering does not stack one box per tick.
bool status_report_showing();

}  // namespace ui
