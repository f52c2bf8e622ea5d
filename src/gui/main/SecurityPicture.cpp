/*
 * Turns a connection's security state into words and a padlock pixmap. picture() works in
 * device-independent units with lengths as fractions of size, and paints from back to front:
 * shackle, body, then the tick or keyhole on top.
 */
#include "gui/main/SecurityPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace SecurityPicture {

QString text(Session::Security security) {
    switch (security) {
    case Session::Security::EncryptedVerified:
        return QStringLiteral("Encrypted, verified");
    case Session::Security::EncryptedNotVerified:
        return QStringLiteral("Encrypted, not verified");
    // Leaves the switch for the final return, so a value outside the listed ones also reads as not
    // encrypted.
    case Session::Security::NotEncrypted:
        break;
    }
    return QStringLiteral("Not encrypted");
}

QPixmap picture(Session::Security security, int size, qreal devicePixelRatio) {
    // Size 16 at ratio 1.5 allocates 24 by 24 device pixels, while the painter below still draws
    // in 0 to 16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool shut = security != Session::Security::NotEncrypted;
    QColor body = QColor(0x80, 0x80, 0x80);
    if (security == Session::Security::EncryptedNotVerified)
        body = QColor(0xd0, 0x8a, 0x00);
    else if (security == Session::Security::EncryptedVerified)
        body = QColor(0x1f, 0x8a, 0x3a);
    const qreal s = size;
    // The shackle: an arch above the body, lifted and shifted when open.
    QPen shackle(body.darker(130), s * 0.12, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    const QRectF arch(s * 0.28, s * 0.06, s * 0.44, s * 0.5);
    QPainterPath path;
    // At size 100 the shut legs reach down to 48, past the body's top edge at 44, and the body
    // painted later covers their ends. Open, the lift is 10: the left leg ends at 38 and the right
    // at 20, both above the body.
    const qreal lift = shut ? 0 : s * 0.1;
    path.moveTo(arch.left(), s * 0.48 - lift);
    path.lineTo(arch.left(), arch.center().y() - lift);
    // Angles count counter-clockwise from three o'clock, so this runs from the left end over the
    // top to the right.
    path.arcTo(arch.translated(0, -lift), 180, -180);
    path.lineTo(arch.right(), shut ? s * 0.48 : s * 0.3 - lift);
    painter.drawPath(path);
    // The body.
    painter.setPen(QPen(body.darker(150), s * 0.05));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(s * 0.14, s * 0.44, s * 0.72, s * 0.5), s * 0.08, s * 0.08);
    if (security == Session::Security::EncryptedVerified) {
        // A white tick on the body.
        painter.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(s * 0.32, s * 0.68);
        tick.lineTo(s * 0.45, s * 0.8);
        tick.lineTo(s * 0.68, s * 0.55);
        // Otherwise the open path would also be filled, with the body's brush.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        // The keyhole.
        painter.setPen(Qt::NoPen);
        painter.setBrush(body.darker(200));
        painter.drawEllipse(QPointF(s * 0.5, s * 0.64), s * 0.07, s * 0.07);
        painter.drawRect(QRectF(s * 0.47, s * 0.64, s * 0.06, s * 0.16));
    }
    return pixmap;
}

} // namespace SecurityPicture
