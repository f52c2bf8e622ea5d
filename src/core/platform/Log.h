#pragma once

#include <QLoggingCategory>

// The program's trace, one category per area. Everything is logged at debug
// level, which is off by default; QT_LOGGING_RULES turns an area on, e.g.
//   QT_LOGGING_RULES="korvel.network.debug=true;korvel.transfer.debug=true"
// or all of them with "korvel.*.debug=true". Nothing secret is ever logged:
// no message text, no file contents, no key.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)  // korvel.network: connections, bytes in and out
Q_DECLARE_LOGGING_CATEGORY(lcSession)  // korvel.session: role, phase, what the peer said
Q_DECLARE_LOGGING_CATEGORY(lcTransfer) // korvel.transfer: offers, answers, progress, saving
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)   // korvel.speech: the engine, the queue
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // korvel.settings: reading and writing Settings.ini
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)   // korvel.crypto: TLS set-up and refusals (never a key)
