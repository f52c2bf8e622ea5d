#pragma once

#include "core/platform/PortMapper.h"
#include "core/wire/StatusEvent.h"

#include <QObject>
#include <QString>

class LiveOptions;
class Session;

// Opens the listening port on the home router while a host listens, when the
// options say so (OpenPort, read as listening begins), and closes it as soon
// as the conversation stops listening: Disconnect, a client taken (a
// connected conversation listens no more), a failure, the program's end.
// Nothing waits for the router: the host listens at once, and what the router
// says is told later as a status line.
class PortOpener : public QObject {
    Q_OBJECT
public:
    PortOpener(Session& session, PortMapper& mapper, LiveOptions& options,
               QObject* parent = nullptr);
    // Closes what is open (the mapper's own destructor waits for the router).
    ~PortOpener() override;
    PortOpener(const PortOpener&) = delete;
    PortOpener& operator=(const PortOpener&) = delete;

    // Where people outside can connect while the port is open: the router's
    // outside address, with ":port" when the router opened another port than
    // the one listened on; empty while there is none.
    QString outsideAddress() const { return m_outside; }
    // The router was asked and has not been told to close yet.
    bool asked() const { return m_asked; }

signals:
    // What the router said, for the transcript.
    void status(const StatusEvent& event);
    // outsideAddress() changed.
    void outsideAddressChanged(const QString& address);

private:
    void follow();
    void told(const PortMapping& mapping);
    void setOutside(const QString& address);

    Session& m_session;
    PortMapper& m_mapper;
    LiveOptions& m_options;
    bool m_asked = false;
    QString m_outside;
};
