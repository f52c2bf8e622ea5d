#include "core/platform/Log.h"

// Warnings and worse show as Qt's own do; the trace (debug) only when asked for.
Q_LOGGING_CATEGORY(lcNetwork, "korvel.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "korvel.session", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransfer, "korvel.transfer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeech, "korvel.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "korvel.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCrypto, "korvel.crypto", QtInfoMsg)
