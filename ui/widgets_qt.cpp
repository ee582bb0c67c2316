// The panel window, the lamp and what assistive technology is told of a radio button.
#include "ui/widgets_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QRadioButton>

namespace ui::detail {
namespace {

// The language buttons are not auto-exclusive (the language handler decides
// which one is on), and Qt's own accessible button then calls them check
// boxes. To assistive technology they are what they look like and do: radio
// buttons, one of which is on.
class RadioAccessible : public QAccessibleWidget {
public:
    explicit RadioAccessible(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return button()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == toggleAction())
            button()->click(); // the handler decides, as for a mouse click
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }
};

const char* const kRadioProperty = "loaderRadioButton";

QAccessibleInterface* AccessibleFor(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(kRadioProperty).toBool())
        if (auto* r = qobject_cast<QRadioButton*>(object))
            return new RadioAccessible(r);
    return nullptr;
}

} // namespace

void TellAsRadioButton(QRadioButton* button)
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(AccessibleFor);
        installed = true;
    }
    button->setProperty(kRadioProperty, true);
}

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
