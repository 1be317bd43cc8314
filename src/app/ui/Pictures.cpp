/*
 * Paints small pixmaps and icons from vector shapes instead of loading images. The public
 * functions pass a paint routine to draw(), which prepares a transparent square pixmap and a
 * scaled painter, so shapes use the same 16-unit coordinates at every size. The document and
 * person shapes are separate routines because icons reuse them as a base and paint an arrow on
 * top. Icons are drawn at ratio 1.0 and hold several sizes; the two symbols take size and ratio
 * from the caller.
 */
#include "app/ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace app::pictures {

namespace {

const QColor Ink(40, 52, 96);
const QColor Paper(255, 255, 255);
const QColor Accent(244, 171, 34);
const QColor Band(216, 218, 231);

// Draws into a square canvas of logical size `size`, in a 16-unit coordinate system.
QPixmap draw(int size, qreal dpr, const std::function<void(QPainter &)> &paint)
{
    // The pixmap is allocated in device pixels: size 16 at ratio 1.5 gives 24 x 24. Setting the
    // ratio before the painter opens keeps painting in logical units.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 2, so x = 13.5 lands at 27; pen widths grow alike.
    p.scale(size / 16.0, size / 16.0);
    paint(p);
    return pixmap;
}

void paintDocument(QPainter &p)
{
    QPainterPath sheet;
    sheet.moveTo(3.5, 1.5);
    sheet.lineTo(10.0, 1.5);
    sheet.lineTo(13.5, 5.0);
    sheet.lineTo(13.5, 14.5);
    sheet.lineTo(3.5, 14.5);
    sheet.closeSubpath();
    p.setPen(QPen(Ink, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Paper);
    p.drawPath(sheet);
    // Left open on purpose: filling closes the triangle, while the stroke adds just the two fold
    // edges, the diagonal being part of the sheet outline.
    QPainterPath corner;
    corner.moveTo(10.0, 1.5);
    corner.lineTo(10.0, 5.0);
    corner.lineTo(13.5, 5.0);
    p.setBrush(Band);
    p.drawPath(corner);
    p.setPen(QPen(Ink.lighter(160), 1.0, Qt::SolidLine, Qt::FlatCap));
    for (qreal y : {7.5, 9.5, 11.5})
        p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
}

void paintPerson(QPainter &p)
{
    p.setPen(QPen(Ink, 1.0));
    p.setBrush(Band);
    QPainterPath body;
    body.moveTo(2.0, 15.0);
    body.cubicTo(2.0, 10.0, 5.0, 9.0, 8.0, 9.0);
    body.cubicTo(11.0, 9.0, 14.0, 10.0, 14.0, 15.0);
    body.closeSubpath();
    p.drawPath(body);
    // The head comes after the body so that it covers the shoulder line where they meet near y =
    // 9.
    p.setBrush(Paper);
    p.drawEllipse(QPointF(8.0, 5.0), 3.2, 3.5);
}

} // namespace

QPixmap DocumentSymbol(int size, qreal devicePixelRatio)
{
    return draw(size, devicePixelRatio, paintDocument);
}

QPixmap PersonSymbol(int size, qreal devicePixelRatio)
{
    return draw(size, devicePixelRatio, paintPerson);
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(draw(size, 1.0, [](QPainter &p) {
            paintDocument(p);
            // An arrow into the record: the document is being filed.
            p.setPen(Qt::NoPen);
            p.setBrush(Accent);
            QPainterPath arrow;
            arrow.moveTo(6.0, 9.0);
            arrow.lineTo(9.0, 9.0);
            arrow.lineTo(9.0, 7.0);
            arrow.lineTo(13.0, 10.75);
            arrow.lineTo(9.0, 14.5);
            arrow.lineTo(9.0, 12.5);
            arrow.lineTo(6.0, 12.5);
            arrow.closeSubpath();
            p.drawPath(arrow);
        }));
    }
    return icon;
}

QIcon OkIcon()
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(draw(size, 1.0, [](QPainter &p) {
            p.setPen(QPen(QColor(38, 140, 60), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(3.0, 8.5);
            tick.lineTo(6.5, 12.0);
            tick.lineTo(13.0, 4.0);
            p.drawPath(tick);
        }));
    return icon;
}

QIcon CancelIcon()
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(draw(size, 1.0, [](QPainter &p) {
            p.setPen(QPen(QColor(196, 40, 40), 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4.0, 4.0), QPointF(12.0, 12.0));
            p.drawLine(QPointF(12.0, 4.0), QPointF(4.0, 12.0));
        }));
    return icon;
}

QIcon ReloginIcon()
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(draw(size, 1.0, [](QPainter &p) {
            // The shrink and shift must end before the arrow is drawn. They map the body's x range
            // 2 to 14 onto 0.1 to 9.7.
            p.save();
            p.translate(-1.5, 1.0);
            p.scale(0.8, 0.85);
            paintPerson(p);
            p.restore();
            p.setPen(QPen(Accent.darker(120), 1.6, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Angles count in sixteenths of a degree, counterclockwise from three o'clock. The arc
            // runs from the top around to the right, leaving the upper right quarter open for the
            // arrowhead at its start.
            p.drawArc(QRectF(8.5, 1.5, 6.0, 6.0), 90 * 16, 270 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(Accent.darker(120));
            QPainterPath head;
            head.moveTo(11.5, -0.2);
            head.lineTo(14.0, 1.5);
            head.lineTo(11.5, 3.2);
            head.closeSubpath();
            p.drawPath(head);
        }));
    return icon;
}

} // namespace app::pictures
