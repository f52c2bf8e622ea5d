#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

// Owns a window made on demand: it is created (hidden) at its first use and
// kept while it lives. When the window says it is done (its Done signal:
// closed, discarded) it is forgotten at once, so the next use makes a fresh
// one, and deleted once control is back in the event loop: never from inside
// the handler that told it.
template <typename W, void (W::*Done)() = &W::closed> class WindowHolder {
public:
    using Make = std::function<W*()>;
    using Created = std::function<void(W&)>;

    // make: a new window, hidden, without a parent. created: told of each new one.
    explicit WindowHolder(Make make, Created created = {})
        : m_make(std::move(make)), m_created(std::move(created)) {}
    ~WindowHolder() { destroy(); }
    WindowHolder(const WindowHolder&) = delete;
    WindowHolder& operator=(const WindowHolder&) = delete;

    // The window; created hidden when it does not exist.
    W& touch() {
        if (!m_window) {
            W* window = m_make();
            m_window = window;
            QObject::connect(window, Done, &m_guard, [this, window] {
                if (m_window == window)
                    m_window = nullptr;
                window->deleteLater();
            });
            if (m_created)
                m_created(*window);
        }
        return *m_window;
    }

    // Shows it without blocking, creating it first when needed.
    W& show() {
        W& window = touch();
        window.show();
        window.raise();
        window.activateWindow();
        return window;
    }

    // The window when it exists, else nullptr. Does not create it.
    W* loaded() const { return m_window.data(); }

    // Destroys it now (a window already done is deleted by the event loop).
    void destroy() {
        if (W* window = m_window.data()) {
            m_window = nullptr;
            delete window;
        }
    }

private:
    Make m_make;
    Created m_created;
    QObject m_guard; // receives the windows' signals: no connection outlives the holder
    QPointer<W> m_window;
};
