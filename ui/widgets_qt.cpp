// The panel window and the lamp.
#include "ui/widgets_qt.h"

#include <QCloseEvent>
#include <QPainter>
#include <QRadialGradient>

namespace ui::detail {

PanelWindow::PanelWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void PanelWindow::closeEvent(QCloseEvent* event)
{
    // The loader refuses to close while a bootloader is connected, so the
    // handler, not the toolkit, decides whether anything closes.
    event->ignore();
    if (onCloseRequest) {
        auto handler = onCloseRequest; // the handler may discard this window
        handler();
    }
}

LampWidget::LampWidget(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LampWidget::setOn(bool on)
{
    if (on_ != on) {
        on_ = on;
        update();
    }
}

void LampWidget::setOnColour(const QColor& colour)
{
    onColour_ = colour;
    update();
}

QSize LampWidget::sizeHint() const { return {18, 18}; }

void LampWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = std::min(width(), height()) - 2.0;
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    const QColor base = on_ ? onColour_ : QColor(0x5a, 0x5f, 0x5a);
    QRadialGradient g(r.center() - QPointF(d * 0.18, d * 0.18), d * 0.7);
    g.setColorAt(0.0, base.lighter(on_ ? 170 : 140));
    g.setColorAt(1.0, base.darker(on_ ? 115 : 130));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.drawEllipse(r);
}

} // namespace ui::detail
