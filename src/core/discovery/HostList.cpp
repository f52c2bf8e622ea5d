/*
 * Turns the hosts reported by service discovery into a sorted, bounded list that can be shown and
 * connected to. found() checks the address, cleans the texts, makes room when the list is full and
 * inserts the entry in its place; gone() and clear() take entries out. The turn of each host's
 * last report and the addresses given to connectedTo() decide who yields when room is short.
 * entries() hides duplicates only as it hands the list out, and addressFor() leads from a shown
 * text back to its address.
 */
#include "core/discovery/HostList.h"

#include "core/wire/NameKey.h"
#include "core/wire/PeerText.h"

#include <QHostAddress>
#include <QSet>

#include <algorithm>
#include <string>

namespace {

// Whether a character may stand in a name shown from the network.
bool shownChar(char32_t c) {
    if (c == 0xFFFD)
        return true; // what a bad byte became: shown as such
    // The mask drops the plane, so the last two code points of each plane match: 0x1FFFE and
    // 0x1FFFF both give 0xFFFE.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return false; // noncharacters
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        // Bidirectional controls are format characters already; kept for clarity.
        return c > 0xFFFF || !PeerText::isBidiControl(QChar(char16_t(c)));
    }
}

// Has to be asked before shownChar(), which would drop tabs and line breaks as controls and join
// the words around them.
bool blank(char32_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029 ||
           QChar::category(c) == QChar::Separator_Space;
}

QString txtValue(const QList<QByteArray>& txt, QByteArrayView key) {
    for (const QByteArray& entry : txt) {
        const qsizetype equals = entry.indexOf('=');
        const QByteArrayView name = equals < 0 ? QByteArrayView(entry) : entry.first(equals);
        // Keys are case-insensitive; the first one counts (RFC 6763, 6.4).
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return equals < 0 ? QString() : QString::fromUtf8(entry.mid(equals + 1));
    }
    return {};
}

// The address without its interface, as connections are remembered.
QString withoutZone(const QString& address) {
    const qsizetype percent = address.indexOf(u'%');
    return percent < 0 ? address : address.left(percent);
}

// Whether an IPv4 address (host order) is one a client may connect to: not
// "this network" (0.0.0.0/8), loopback (unless asked), multicast, reserved or
// broadcast.
bool unicastIPv4(quint32 v4, HostList::Loopback loopback) {
    const quint32 first = v4 >> 24;
    return first != 0 && (first != 127 || loopback == HostList::Loopback::Listed) && first < 224;
}

bool before(const HostList::Entry& a, const HostList::Entry& b) {
    if (const int byName = a.name.compare(b.name, Qt::CaseInsensitive))
        return byName < 0;
    if (const int byAddress = a.address.compare(b.address))
        return byAddress < 0;
    return a.key < b.key;
}

} // namespace

HostList::HostList(Loopback loopback, QObject* parent) : QObject(parent), m_loopback(loopback) {}

void HostList::watch(ServiceDiscovery& discovery) {
    connect(&discovery, &ServiceDiscovery::hostFound, this, &HostList::found);
    connect(&discovery, &ServiceDiscovery::hostGone, this, &HostList::gone);
}

QString HostList::safeName(QStringView name, qsizetype maxChars) {
    std::u32string out;
    bool pendingSpace = false;
    bool cut = false;
    for (const char32_t c : name.toUcs4()) {
        if (blank(c)) {
            // A run of blanks becomes one space, written only when a shown character follows, so
            // none stands at either end.
            pendingSpace = !out.empty();
            continue;
        }
        if (!shownChar(c))
            continue;
        // Counts code points, and a waiting space needs room as well. With maxChars 4, "ab cde"
        // fills up at "ab c" and is cut at 'd'; below, 'c' and then the space are taken off, which
        // leaves "ab…".
        if (qsizetype(out.size()) + (pendingSpace ? 2 : 1) > maxChars) {
            cut = true;
            break;
        }
        if (pendingSpace)
            out.push_back(U' ');
        out.push_back(c);
        pendingSpace = false;
    }
    if (cut && maxChars > 0) {
        // Room for the mark, and no blank before it.
        while (!out.empty() && (qsizetype(out.size()) + 1 > maxChars || out.back() == U' '))
            out.pop_back();
        out.push_back(U'\u2026');
    }
    return QString::fromUcs4(out.data(), qsizetype(out.size()));
}

std::optional<QString> HostList::safeAddress(const QString& address, Loopback loopback) {
    if (address.isEmpty() || address.size() > 64)
        return std::nullopt;
    // Reads numeric addresses only; a host name gives a null address and is refused without a
    // lookup.
    const QHostAddress parsed(address);
    if (parsed.isNull())
        return std::nullopt;
    const auto protocol = parsed.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    if (protocol == QAbstractSocket::IPv4Protocol) {
        if (!unicastIPv4(parsed.toIPv4Address(), loopback))
            return std::nullopt;
    } else {
        // An IPv4 address mapped into IPv6 (::ffff:127.0.0.1) is the address it maps.
        bool mapped = false;
        const quint32 v4 = parsed.toIPv4Address(&mapped);
        if (mapped ? !unicastIPv4(v4, loopback)
                   : parsed.isEqual(QHostAddress::AnyIPv6, QHostAddress::StrictConversion) ||
                         (parsed.isLoopback() && loopback == Loopback::Refused) ||
                         parsed.isMulticast())
            return std::nullopt;
    }
    // Qt's own spelling, so one address written in two ways compares equal as text, which the
    // remembered connections rely on.
    const QString canonical = parsed.toString();
    // The zone is an interface's name (at most 15 characters on Linux) or number.
    const QString zone = parsed.scopeId();
    // An address without a zone passes, since all_of is true for an empty text.
    if (zone.size() > 15 || !std::all_of(zone.begin(), zone.end(), [](QChar ch) {
            return ch.unicode() < 0x80 &&
                   (ch.isLetterOrNumber() || ch == u'.' || ch == u'_' || ch == u'-');
        }))
        return std::nullopt;
    return canonical;
}

QString HostList::display(const QString& safe, const QString& address) {
    if (safe.isEmpty())
        return address;
    // The isolate keeps a right-to-left name from reordering the address that follows it.
    const QString name = PeerText::needsIsolate(safe) ? QChar(PeerText::FirstStrongIsolate) + safe +
                                                            QChar(PeerText::PopDirectionalIsolate)
                                                      : safe;
    return name + QStringLiteral(" (") + address + u')';
}

void HostList::found(const QString& key, const FoundHost& host) {
    const std::optional<QString> address = safeAddress(host.address, m_loopback);
    const auto same = std::find_if(m_hosts.begin(), m_hosts.end(),
                                   [&](const Entry& entry) { return entry.key == key; });
    if (!address) {
        // Nothing to connect to: what the key showed before is gone too.
        if (same != m_hosts.end())
            gone(key);
        return;
    }
    Entry entry;
    entry.key = key;
    entry.name = safeName(host.name);
    entry.address = *address;
    entry.port = host.port;
    entry.version = safeName(txtValue(host.txt, "version"), MaxVersionChars);
    entry.encrypts = txtValue(host.txt, "encrypt") == QStringLiteral("1");
    entry.text = display(entry.name, entry.address);
    // Renewed before the comparison below, so a host reported again unchanged still counts as
    // recent and is not the first to yield.
    m_resolvedAt.insert(key, ++m_turn);
    if (same != m_hosts.end()) {
        if (*same == entry)
            return;
        // Taken out and inserted anew, because a changed name or address may belong elsewhere in
        // the order.
        m_hosts.erase(same);
    } else if (m_hosts.size() >= MaxHosts) {
        const auto room = makeRoomFor(entry);
        if (room == m_hosts.end()) {
            // The newcomer is turned away, so its turn goes too: turns are kept for listed hosts
            // only.
            m_resolvedAt.remove(key);
            return;
        }
        // Done before the erase, which invalidates the iterator.
        m_resolvedAt.remove(room->key);
        m_hosts.erase(room);
    }
    m_hosts.insert(std::lower_bound(m_hosts.begin(), m_hosts.end(), entry, before), entry);
    emit changed();
}

bool HostList::known(const Entry& entry) const {
    return m_connected.contains(withoutZone(entry.address));
}

QList<HostList::Entry>::iterator HostList::makeRoomFor(const Entry& entry) {
    // The one resolved longest ago among those never connected to; when all
    // were, the oldest of them, only for another that was.
    const auto oldest = [this](bool knownOnes) {
        auto found = m_hosts.end();
        quint64 turn = 0;
        for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
            if (known(*it) != knownOnes)
                continue;
            const quint64 at = m_resolvedAt.value(it->key);
            if (found == m_hosts.end() || at < turn) {
                found = it;
                turn = at;
            }
        }
        return found;
    };
    const auto stranger = oldest(false);
    // When every listed host was connected to, stranger is end(), and a newcomer never connected
    // to gets just that: no room.
    if (stranger != m_hosts.end() || !known(entry))
        return stranger;
    return oldest(true);
}

void HostList::connectedTo(const QString& address) {
    const std::optional<QString> safe = safeAddress(address, m_loopback);
    if (!safe)
        return;
    const QString plain = withoutZone(*safe);
    // Removed and appended again, so each address stands once, the latest last, and the trimming
    // below drops the one used longest ago.
    m_connected.removeAll(plain);
    m_connected.append(plain);
    while (m_connected.size() > MaxConnected)
        m_connected.removeFirst();
}

void HostList::gone(const QString& key) {
    const auto removed = std::remove_if(m_hosts.begin(), m_hosts.end(),
                                        [&](const Entry& entry) { return entry.key == key; });
    if (removed == m_hosts.end())
        return;
    m_hosts.erase(removed, m_hosts.end());
    m_resolvedAt.remove(key);
    emit changed();
}

// The connected addresses stay, so hosts found later are still recognized by them.
void HostList::clear() {
    if (m_hosts.isEmpty())
        return;
    m_hosts.clear();
    m_resolvedAt.clear();
    emit changed();
}

QList<HostList::Entry> HostList::entries() const {
    QList<Entry> shown;
    QSet<QString> seen;
    // Duplicates stay in m_hosts, so when the shown one goes its twin takes its place. The line
    // break keeps the two parts apart, as an address holds none.
    for (const Entry& entry : m_hosts) {
        // Names that look alike at one address are one host (NameKey).
        const QString same = NameKey::of(entry.name) + u'\n' + entry.address;
        if (seen.contains(same))
            continue;
        seen.insert(same);
        shown.append(entry);
    }
    return shown;
}

// The text is or ends in the address, so entries with equal text share it and the first match will
// do.
std::optional<QString> HostList::addressFor(const QString& text) const {
    for (const Entry& entry : m_hosts)
        if (entry.text == text)
            return entry.address;
    return std::nullopt;
}
