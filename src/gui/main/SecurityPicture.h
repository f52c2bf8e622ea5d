#pragma once

#include "core/session/Session.h"

#include <QPixmap>
#include <QString>

// How the main window shows the protection of the current connection: a small
// padlock (open and grey when plain, shut and amber when encrypted but not
// verified, shut and green with a tick when verified) and the words for it.
namespace SecurityPicture {

// "Encrypted, verified", "Encrypted, not verified" or "Not encrypted".
QString text(Session::Security security);
// The padlock, size device-independent pixels square, drawn for the screen's
// pixel ratio.
QPixmap picture(Session::Security security, int size, qreal devicePixelRatio);

} // namespace SecurityPicture
