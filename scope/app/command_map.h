// Command routing: each command number has at most one handler, looked up
// from the view first, then the frame, then the application (the view's
// registration wins). A menu item or shortcut without a handler is disabled.
#pragma once

#include <functional>
#include <map>

class QAction;

struct CommandHandler {
    std::function<void()> run;
    std::function<void(QAction &)> update;  // check marks; may be empty
};

class CommandMap {
public:
    void on(int id, std::function<void()> run, std::function<void(QAction &)> update = {})
    {
        m_handlers[id] = {std::move(run), std::move(update)};
    }
    const CommandHandler *find(int id) const
    {
        const auto it = m_handlers.find(id);
        return it == m_handlers.end() ? nullptr : &it->second;
    }

private:
    std::map<int, CommandHandler> m_handlers;
};
