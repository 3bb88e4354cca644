#include "ui/appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ui {
namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // The disc: a round button in the program's yellow and red.
    QRadialGradient disc(QPointF(16, 10), 20);
    disc.setColorAt(0, QColor(255, 255, 160));
    disc.setColorAt(1, QColor(230, 170, 0));
    p.setPen(QPen(QColor(175, 0, 0), 1.6));
    p.setBrush(disc);
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));

    // The tray the file comes back from.
    p.setPen(QPen(QColor(0, 0, 175), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(8, 18);
    tray.lineTo(8, 24);
    tray.lineTo(24, 24);
    tray.lineTo(24, 18);
    p.drawPath(tray);

    // The arrow rising out of it.
    QPainterPath arrow;
    arrow.moveTo(16, 21);
    arrow.lineTo(16, 7);
    arrow.moveTo(11, 12);
    arrow.lineTo(16, 7);
    arrow.lineTo(21, 12);
    p.drawPath(arrow);
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48, 64, 128}) i.addPixmap(Draw(size));
        return i;
    }();
    return icon;
}

}  // namespace ui
