/*
 * Turns Avahi's asynchronous D-Bus answers and signals into hostFound(), hostGone() and
 * published(). For browsing, a signal becomes an entry in m_items, waits its turn in m_waiting, is
 * resolved and is then listed in m_shown. For publishing, one entry group is made, filled and
 * committed, and filled again under another name after a collision. Answers may arrive after the
 * state they belong to has gone, so each handler compares the generation, and where needed the
 * name, it captured with the current one before it touches anything.
 */
#include "desktop/AvahiDiscovery.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTimer>

namespace {

// korvel.discovery: what Avahi answered; never a found name.
Q_LOGGING_CATEGORY(lcDiscovery, "korvel.discovery", QtInfoMsg)

// Avahi's constants (avahi-common/defs.h).
constexpr qint32 IfUnspec = -1;
constexpr qint32 ProtoUnspec = -1;
// Of the states an entry group reports, only these two are acted on; the others are just logged.
constexpr qint32 EntryGroupEstablished = 2;
constexpr qint32 EntryGroupCollision = 3;
constexpr char CollisionError[] = "org.freedesktop.Avahi.CollisionError";

// Refusals that say "not now": the bus's limit of calls awaiting an answer,
// and Avahi's limits of objects and clients. The call may succeed later.
bool limitsError(const QString& name) {
    return name == QLatin1StringView("org.freedesktop.DBus.Error.LimitsExceeded") ||
           name == QLatin1StringView("org.freedesktop.Avahi.TooManyObjectsError") ||
           name == QLatin1StringView("org.freedesktop.Avahi.TooManyClientsError");
}

// What one TXT record may bring.
constexpr qsizetype MaxEarlySignals = 1024;
// Strings kept from one record, and bytes kept of each string. What goes beyond is cut off; the
// host is still listed.
constexpr qsizetype MaxTxtStrings = 32;
constexpr qsizetype MaxTxtBytes = 255;
// Names tried at most after collisions, before the announcement is left off.
constexpr int MaxCollisions = 32;

// Gives an empty list when the value is not a D-Bus array, so a host whose TXT data cannot be read
// is still reported, without it.
QList<QByteArray> txtFrom(const QVariant& value) {
    QList<QByteArray> txt;
    if (!value.canConvert<QDBusArgument>())
        return txt;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType)
        return txt;
    arg.beginArray();
    // Entries beyond MaxTxtStrings are still read, because only reading moves the argument on
    // towards atEnd(); skipping the read would loop forever.
    while (!arg.atEnd()) {
        QByteArray entry;
        arg >> entry;
        if (txt.size() < MaxTxtStrings)
            txt.append(entry.left(MaxTxtBytes));
    }
    arg.endArray();
    return txt;
}

QDBusArgument txtArgument(const QList<QByteArray>& txt) {
    QDBusArgument arg;
    // The element type is named up front so that an empty list, too, is sent as an array of byte
    // arrays, the type AddService expects.
    arg.beginArray(QMetaType::fromType<QByteArray>());
    for (const QByteArray& entry : txt)
        arg << entry;
    arg.endArray();
    return arg;
}

} // namespace

AvahiDiscovery::AvahiDiscovery(QDBusConnection bus, QObject* parent)
    : ServiceDiscovery(parent), m_bus(std::move(bus)) {
    // Made before the check for a bus, so m_backoff can be used without a null check even when
    // there is none. m_watcher, in contrast, stays null then.
    m_backoff = new QTimer(this);
    m_backoff->setSingleShot(true);
    connect(m_backoff, &QTimer::timeout, this, &AvahiDiscovery::resolveNext);
    if (!m_bus.isConnected())
        return;
    // The empty path in the subscriptions below matches every object of the service, since the
    // paths are not known yet. The slots therefore compare the path of each message themselves.
    const QString service = QLatin1StringView(Service);
    // Subscribed before any browser or group exists: their first signals can
    // come before the answer that names them, and are kept until it comes.
    for (const char* name : {"ItemNew", "ItemRemove"})
        m_bus.connect(service, QString(), QLatin1StringView(BrowserInterface),
                      QLatin1StringView(name), this, SLOT(browserSignal(QDBusMessage)));
    m_bus.connect(service, QString(), QLatin1StringView(EntryGroupInterface),
                  QStringLiteral("StateChanged"), this, SLOT(groupStateChanged(QDBusMessage)));
    // Both directions are watched: a registration starts again what was wanted, an unregistration
    // clears what the daemon had made.
    m_watcher = new QDBusServiceWatcher(service, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &AvahiDiscovery::avahiAppeared);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &AvahiDiscovery::avahiGone);
}

AvahiDiscovery::~AvahiDiscovery() {
    if (!m_bus.isConnected())
        return;
    // Avahi frees a client's objects when it leaves the bus; the program's
    // connection may outlive this, so they are freed now.
    if (!m_groupPath.isEmpty())
        m_bus.send(groupCall("Free"));
    if (!m_browserPath.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(QLatin1StringView(Service), m_browserPath,
                                                  QLatin1StringView(BrowserInterface),
                                                  QStringLiteral("Free")));
}

QString AvahiDiscovery::keyOf(int interface, int protocol, const QString& name,
                              const QString& domain) {
    // The numbers go in first and the two texts together in one pass, so a service name that
    // contains "%3" or "%4" is not taken for a marker. Interface 2, protocol 0, domain "local" and
    // name "Den" give "2|0|local|Den".
    return QStringLiteral("%1|%2|%3|%4").arg(interface).arg(protocol).arg(domain, name);
}

QString AvahiDiscovery::addressWithScope(const QString& address, int interface) {
    const QHostAddress parsed(address);
    // Only a link-local IPv6 address without a zone needs one, since the same address may exist on
    // several interfaces. Everything else, text that is no address included, is returned
    // unchanged.
    if (parsed.protocol() != QAbstractSocket::IPv6Protocol || !parsed.isLinkLocal() ||
        !parsed.scopeId().isEmpty() || interface < 0)
        return address;
    // When the system has no name for the index, the number serves as the zone: "fe80::1" on
    // interface 3 becomes "fe80::1%3".
    QString zone = QNetworkInterface::interfaceNameFromIndex(interface);
    if (zone.isEmpty())
        zone = QString::number(interface);
    return address + u'%' + zone;
}

QDBusMessage AvahiDiscovery::serverCall(const char* method) const {
    return QDBusMessage::createMethodCall(QLatin1StringView(Service), QLatin1StringView(ServerPath),
                                          QLatin1StringView(ServerInterface),
                                          QLatin1StringView(method));
}

QDBusMessage AvahiDiscovery::groupCall(const char* method) const {
    return QDBusMessage::createMethodCall(QLatin1StringView(Service), m_groupPath,
                                          QLatin1StringView(EntryGroupInterface),
                                          QLatin1StringView(method));
}

// ---- Avahi coming and going -------------------------------------------------

void AvahiDiscovery::avahiAppeared() {
    qCDebug(lcDiscovery, "avahi appeared on the bus");
    avahiGone(); // what an earlier daemon made is gone with it
    // What was asked for outlives the daemon: m_browsing, m_wanted and m_name are not cleared by
    // avahiGone(), so both halves can be started again from them. An announcement that had moved
    // to another name after a collision returns under that name.
    if (m_browsing)
        startBrowser();
    if (m_wanted)
        makeGroup();
}

// Drops all that belonged to one daemon. Raising both generations first makes the handlers of
// calls still under way return without effect, so none of them can bring back a path or an item of
// the old daemon.
void AvahiDiscovery::avahiGone() {
    ++m_browserGeneration;
    ++m_groupGeneration;
    m_browserAsked = false;
    m_browserPath.clear();
    m_early.clear();
    m_groupAsked = false;
    m_groupPath.clear();
    m_items.clear();
    m_waiting.clear();
    // Set to 0 here because the handlers of the old calls return before they count down. Without
    // this the slots they held would stay taken.
    m_resolving = 0;
    m_backoff->stop();
    m_backoffMs = FirstBackoffMs;
    // The keys are copied and the map is emptied before the first signal, so whatever a receiver
    // calls in response already finds the cleared state.
    const QList<QString> shown = m_shown.keys();
    m_shown.clear();
    for (const QString& key : shown)
        emit hostGone(key);
}

// ---- Browsing ---------------------------------------------------------------

void AvahiDiscovery::browse() {
    if (m_browsing)
        return;
    // Remembered even without a bus or a daemon, as avahiAppeared() starts the browser from this
    // flag. Later calls do nothing.
    m_browsing = true;
    if (m_bus.isConnected())
        startBrowser();
}

void AvahiDiscovery::startBrowser() {
    // From here until the answer, browserSignal() collects signals instead of dropping them.
    m_browserAsked = true;
    m_browserPath.clear();
    m_early.clear();
    QDBusMessage call = serverCall("ServiceBrowserNew");
    call << IfUnspec << ProtoUnspec << QString::fromLatin1(ServiceType) << QString() << uint(0);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_browserGeneration](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // The daemon left or came anew since the call, so the path in this answer means
                // nothing to the current one.
                if (generation != m_browserGeneration)
                    return;
                const QDBusMessage reply = finished->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    // No Avahi: nothing is found until it comes.
                    qCDebug(lcDiscovery, "no service browser: %s",
                            qUtf8Printable(reply.errorName()));
                    // Signals are no longer collected after a refusal. m_browsing stays set, so
                    // the next appearance of Avahi tries again.
                    m_browserAsked = false;
                    m_early.clear();
                    return;
                }
                // The path has to be known before the early signals are replayed, as it decides
                // which of them are for this browser. m_early is emptied by the exchange, and
                // later signals go straight to handleBrowserSignal().
                m_browserPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
                qCDebug(lcDiscovery, "browsing at %s", qUtf8Printable(m_browserPath));
                const QList<QDBusMessage> early = std::exchange(m_early, {});
                for (const QDBusMessage& message : early)
                    if (message.path() == m_browserPath)
                        handleBrowserSignal(message);
            });
}

// Works in three states: with a known path, matching signals are handled at once; with an answer
// pending, they are kept up to MaxEarlySignals and dropped beyond; with no browser asked for, they
// are ignored.
void AvahiDiscovery::browserSignal(const QDBusMessage& message) {
    if (!m_browserPath.isEmpty()) {
        if (message.path() == m_browserPath)
            handleBrowserSignal(message);
    } else if (m_browserAsked && m_early.size() < MaxEarlySignals) {
        m_early.append(message);
    }
}

void AvahiDiscovery::handleBrowserSignal(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // Both signals carry interface, protocol, name, type, domain and flags. The check here is what
    // lets itemNew() and itemRemove() use at() up to index 4.
    if (args.size() < 6)
        return;
    if (message.member() == QLatin1StringView("ItemNew"))
        itemNew(args);
    else if (message.member() == QLatin1StringView("ItemRemove"))
        itemRemove(args);
}

void AvahiDiscovery::itemNew(const QList<QVariant>& args) {
    if (args.at(3).toString().compare(QLatin1StringView(ServiceType), Qt::CaseInsensitive) != 0)
        return;
    Item item;
    item.interface = args.at(0).toInt();
    item.protocol = args.at(1).toInt();
    item.name = args.at(2).toString();
    item.domain = args.at(4).toString();
    // A counter rather than a clock: a higher value means found later, which is all makeRoom()
    // compares.
    item.foundAt = ++m_turn;
    const QString key = keyOf(item.interface, item.protocol, item.name, item.domain);
    if (const auto known = m_items.constFind(key); known != m_items.constEnd()) {
        // Found again: resolved again, in its turn.
        Item& again = m_items[key];
        // A key is in m_waiting at most once, and not while its call is under way; the waiting
        // flag mirrors that. Appending it regardless would resolve one service twice.
        if (!again.resolving && !again.waiting) {
            again.waiting = true;
            m_waiting.append(key);
        }
        // Counts as newly found: it moves to the back of the order in makeRoom() and gets its full
        // number of attempts again.
        again.foundAt = item.foundAt;
        again.attempts = 0;
        resolveNext();
        return;
    }
    // Room is made before the insertion, so the table does not grow past MaxItems: at 512 entries
    // one goes, leaving 511, and the new one makes it 512.
    if (m_items.size() >= MaxItems)
        makeRoom();
    item.waiting = true;
    m_items.insert(key, item);
    m_waiting.append(key);
    resolveNext();
}

void AvahiDiscovery::makeRoom() {
    // The oldest of those that could not be resolved; failing that, the one
    // found longest ago that is not being resolved (waiting, or listed), and
    // only then any: the newest are kept, and no answer under way is wasted.
    QString oldest;
    quint64 turn = 0;
    // Pass 0 takes only items that are neither resolving, waiting nor listed; pass 1 also those
    // waiting or listed; pass 2 all. Each pass looks for the lowest foundAt. With a failed item of
    // turn 9 and a listed one of turn 2, the failed one goes, although it is newer.
    for (const int pass : {0, 1, 2}) {
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            const bool failed = !it->resolving && !it->waiting && !m_shown.contains(it.key());
            if ((pass == 0 && !failed) || (pass == 1 && it->resolving))
                continue;
            if (oldest.isEmpty() || it->foundAt < turn) {
                oldest = it.key();
                turn = it->foundAt;
            }
        }
        // Keys contain separators and are never empty, so an empty oldest means that this pass
        // found no candidate.
        if (!oldest.isEmpty())
            break;
    }
    // An answer still to come is dropped when it comes.
    const auto dropped = m_items.find(oldest);
    if (dropped == m_items.end())
        return;
    if (dropped->waiting)
        m_waiting.removeOne(oldest);
    m_items.erase(dropped);
    // A listed one stays listed: the list keeps what it chooses to, and
    // Avahi's word that it went still takes it off. Beyond a bound, what is
    // only remembered for that is let go.
    if (m_shown.size() > MaxShown) {
        // Keeps only the listed keys that still have an item. The others are dropped without
        // hostGone(), and a later ItemRemove for them has no effect.
        for (auto shown = m_shown.begin(); shown != m_shown.end();)
            shown = m_items.contains(shown.key()) ? std::next(shown) : m_shown.erase(shown);
    }
}

// Removes a service from all three containers, so that a waiting key does not outlive its item.
// hostGone() is emitted only for a key that was listed; a service that never resolved goes
// silently. A call under way keeps its slot until it ends.
void AvahiDiscovery::forget(const QString& key) {
    if (const auto it = m_items.find(key); it != m_items.end()) {
        if (it->waiting)
            m_waiting.removeOne(key);
        m_items.erase(it);
    }
    if (m_shown.remove(key))
        emit hostGone(key);
    resolveNext();
}

void AvahiDiscovery::itemRemove(const QList<QVariant>& args) {
    forget(keyOf(args.at(0).toInt(), args.at(1).toInt(), args.at(2).toString(),
                 args.at(4).toString()));
}

// Starts waiting resolutions while a slot is free and no pause runs. It has to be called after
// whatever may free a slot, end a pause or add a key, or the queue stands still; calling it once
// too often does no harm.
void AvahiDiscovery::resolveNext() {
    while (m_resolving < MaxResolving && !m_backoff->isActive() && !m_waiting.isEmpty())
        resolve(m_waiting.takeFirst());
}

void AvahiDiscovery::resolve(const QString& key) {
    const auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    Item& item = *found;
    item.waiting = false;
    // Unique to this call. If the service goes and comes back under the same key while the call is
    // out, the new item has another generation and the old answer is not taken for its own.
    item.generation = ++m_generation;
    item.resolving = true;
    ++m_resolving;
    QDBusMessage call = serverCall("ResolveService");
    // The address of the protocol the service was found on: IPv4 or IPv6, as
    // the network has them.
    call << qint32(item.interface) << qint32(item.protocol) << item.name
         << QString::fromLatin1(ServiceType) << item.domain << qint32(item.protocol) << uint(0);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, ResolveTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, generation = item.generation,
             browser = m_browserGeneration](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // This check must come before the count below: avahiGone() has already set
                // m_resolving to 0, and counting down again would make it negative and let more
                // than MaxResolving calls out.
                if (browser != m_browserGeneration)
                    return; // for an Avahi that has gone since
                // The call is over, whatever became of its service: the pace
                // counts calls awaiting an answer, as the bus does.
                --m_resolving;
                const auto it = m_items.constFind(key);
                if (it == m_items.constEnd() || it->generation != generation || !it->resolving) {
                    resolveNext(); // gone, or resolved again since
                    return;
                }
                resolved(key, finished->reply());
            });
}

void AvahiDiscovery::resolved(const QString& key, const QDBusMessage& reply) {
    // The caller has just checked that the key exists, so operator[] finds the item and does not
    // create one.
    Item& item = m_items[key];
    item.resolving = false;
    const QList<QVariant> args = reply.arguments();
    // The highest index read below is 9, hence ten arguments. A timeout or any other error that is
    // not a limit leaves the item neither waiting nor resolving: it is not retried until Avahi
    // reports it again, and if unlisted it is among the first to make room.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() < 10) {
        qCDebug(lcDiscovery, "not resolved: %s", qUtf8Printable(reply.errorName()));
        if (limitsError(reply.errorName())) {
            // Tried again first, once the pause is over.
            if (++item.attempts < MaxAttempts) {
                item.waiting = true;
                m_waiting.prepend(key);
            }
            // Up to MaxResolving calls can be refused together. Only the first starts the pause
            // and doubles the next one; the rest find the timer running. Refusals in a row thus
            // give pauses of 200, 400, 800, 1600, 3200 and then 5000 ms.
            if (!m_backoff->isActive()) {
                m_backoff->start(m_backoffMs);
                m_backoffMs = std::min(m_backoffMs * 2, MaxBackoffMs);
            }
        }
        resolveNext();
        return;
    }
    // An answer ends the run of refusals, so the next pause starts from the shortest again.
    m_backoffMs = FirstBackoffMs;
    item.attempts = 0;
    // Everything the signal needs is copied into host before resolveNext() runs and before any
    // receiver can change m_items. The key is in m_shown by then, so a removal made in response is
    // reported too.
    FoundHost host;
    host.name = item.name;
    host.address = addressWithScope(args.at(7).toString(), args.at(0).toInt());
    host.port = quint16(args.at(8).toUInt());
    host.txt = txtFrom(args.at(9));
    m_shown.insert(key, true);
    resolveNext();
    emit hostFound(key, host);
}

// ---- Publishing -------------------------------------------------------------

void AvahiDiscovery::publish(const Announcement& announcement) {
    // Recorded first, bus or not, because the group's answer and avahiAppeared() publish from
    // m_wanted. The count starts afresh, as collisions belong to one announcement.
    m_wanted = announcement;
    m_name = announcement.name;
    m_collisions = 0;
    if (!m_bus.isConnected())
        return;
    // An existing group is emptied and used again. While one is still being made nothing is sent,
    // and its answer publishes the latest m_wanted; after a failed attempt m_groupAsked is false,
    // so a new one is asked for.
    if (!m_groupPath.isEmpty()) {
        resetGroup();
        addAndCommit();
    } else if (!m_groupAsked) {
        makeGroup();
    } // else the group's answer publishes it
}

void AvahiDiscovery::withdraw() {
    // With m_wanted empty, late answers and state changes are ignored, so none of them can publish
    // again or emit published(). The group itself is kept for the next publish().
    m_wanted.reset();
    m_name.clear();
    resetGroup();
}

void AvahiDiscovery::makeGroup() {
    m_groupAsked = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(serverCall("EntryGroupNew")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_groupGeneration](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != m_groupGeneration)
                    return;
                const QDBusMessage reply = finished->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    qCDebug(lcDiscovery, "no entry group: %s", qUtf8Printable(reply.errorName()));
                    m_groupAsked = false;
                    return;
                }
                m_groupPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
                // withdraw() may have come while the group was being made; the path is kept all
                // the same and nothing is added.
                if (m_wanted)
                    addAndCommit();
            });
}

// Takes the entries out of the group but leaves the object and its path valid. Nobody waits for an
// answer: messages on one connection arrive in the order sent, so an AddService sent next meets an
// empty group.
void AvahiDiscovery::resetGroup() {
    if (!m_groupPath.isEmpty())
        m_bus.send(groupCall("Reset"));
}

void AvahiDiscovery::addAndCommit() {
    if (!m_wanted || m_groupPath.isEmpty())
        return;
    QDBusMessage call = groupCall("AddService");
    // The arguments are interface, protocol, flags, name, type, domain, host, port and TXT. The
    // port is wrapped as quint16 because D-Bus matches types exactly and a plain int would go out
    // with another signature.
    call << IfUnspec << ProtoUnspec << uint(0) << m_name << QString::fromLatin1(ServiceType)
         << QString() << QString() << QVariant::fromValue(quint16(m_wanted->port))
         << QVariant::fromValue(txtArgument(m_wanted->txt));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_groupGeneration, name = m_name](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            // Drops the answer when the group is gone, the announcement was withdrawn or the name
            // has changed since; committing then would act on a state this answer does not
            // describe.
            if (generation != m_groupGeneration || !m_wanted || name != m_name)
                return;
            const QDBusMessage reply = finished->reply();
            // Commit is sent only once the service was accepted. Its outcome comes later through
            // groupStateChanged(), which is where published() is emitted.
            if (reply.type() == QDBusMessage::ReplyMessage) {
                m_bus.send(groupCall("Commit"));
            } else if (reply.errorName() == QLatin1StringView(CollisionError)) {
                // Another service of this machine has the name.
                collided();
            } else {
                qCDebug(lcDiscovery, "not published: %s %s", qUtf8Printable(reply.errorName()),
                        qUtf8Printable(reply.errorMessage()));
            }
        });
}

void AvahiDiscovery::groupStateChanged(const QDBusMessage& message) {
    // The subscription covers every entry group, so the path is compared. Signals that come before
    // the path is known are dropped, which loses nothing: this group has no entries until then.
    if (m_groupPath.isEmpty() || message.path() != m_groupPath || !m_wanted)
        return;
    const QList<QVariant> args = message.arguments();
    if (args.isEmpty())
        return;
    const qint32 state = args.constFirst().toInt();
    qCDebug(lcDiscovery, "entry group state %d", state);
    // m_name, not m_wanted->name: after a collision the two differ, and the receiver is told the
    // name really in use.
    if (state == EntryGroupEstablished)
        emit published(m_name);
    else if (state == EntryGroupCollision)
        collided();
}

// Reached in two ways: AddService refuses a name taken on this machine, or the group reports a
// collision after the commit. Both ask Avahi for another name and start over with it.
void AvahiDiscovery::collided() {
    // After 32 names the next collision ends the attempts; m_wanted stays set, and a new publish()
    // counts from 0.
    if (!m_wanted || ++m_collisions > MaxCollisions)
        return;
    QDBusMessage call = serverCall("GetAlternativeServiceName");
    call << m_name;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = m_groupGeneration, name = m_name](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (generation != m_groupGeneration || !m_wanted || name != m_name)
                return;
            const QDBusMessage reply = finished->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                return;
            // Set before addAndCommit(), which sends m_name, and it also makes answers for the old
            // name stale. The group is reset in between so that the entry under the old name does
            // not remain in it.
            m_name = reply.arguments().constFirst().toString();
            qCDebug(lcDiscovery, "the name was taken: trying another");
            resetGroup();
            addAndCommit();
        });
}
