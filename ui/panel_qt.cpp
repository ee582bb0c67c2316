// The Qt backend of the panel layer: the widgets that show the panel model.
//
// Owns: each panel's window and each control's widgets, the depth of reports
// from widget signals. The model (panel_model.cpp) has checked every call and
// updated its records before it calls in here; this file only makes the
// widgets show a record, and passes on what a person does. Everything here
// runs on the user-interface thread.
#include "ui/renderer_qt.h"

#include "ui/cp1252.h"
#include "ui/labels.h"
#include "ui/panel_records.h"
#include "ui/widgets_qt.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>

namespace ui::detail {
namespace {

// A control's widgets; which are set depends on its kind.
struct Widgets {
    QWidget* box = nullptr; // the whole control as placed on the panel; none for timers
    QLabel* caption = nullptr; // label beside or above the body
    QAbstractButton* button = nullptr; // buttons, radio buttons
    QLineEdit* field = nullptr; // text, real and integer indicators
    QPlainTextEdit* log = nullptr; // text box
    QProgressBar* bar = nullptr; // gauge
    LampWidget* lamp = nullptr;
    QLabel* element = nullptr; // text element
    QTimer* timer = nullptr;
};

struct Window {
    PanelWindow* window = nullptr;
    std::map<int, Widgets> controls;
};

struct State {
    std::map<int, Window> panels;
    // Depth of reports from widget signals: while > 0 a widget of the panel
    // being discarded may be on the stack, so its window is deleted later.
    int reportDepth = 0;
};

State& st()
{
    static auto* s = new State; // user-interface thread only; outlives every window
    return *s;
}

// A widget's signal reporting to the model, whose handler may discard the panel.
template <class F>
void Report(F report)
{
    struct Depth {
        Depth() { ++st().reportDepth; }
        ~Depth() { --st().reportDepth; }
    } depth;
    report();
}

QString Show(const std::string& cp1252Text) { return QString::fromUtf8(cp1252::ToUtf8(cp1252Text)); }

QColor Colour(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The model names only panels and controls it has created here.
Window& WindowOf(int panel) { return st().panels.at(panel); }
Widgets& WidgetsOf(int panel, const ControlRecord& c) { return WindowOf(panel).controls.at(c.def.number); }
QWidget* WindowOrNull(int panel)
{
    auto it = st().panels.find(panel);
    return it == st().panels.end() ? nullptr : it->second.window;
}

// ---- showing a record ----

QWidget* TextTarget(Widgets& w)
{
    if (w.button)
        return w.button;
    if (w.element)
        return w.element;
    if (w.field)
        return w.field;
    if (w.log)
        return w.log;
    return w.caption;
}

void ShowLabelOf(Widgets& w, const ControlRecord& c)
{
    const std::string& label = c.state.label;
    if (w.button) {
        w.button->setText(Show(labels::ToMnemonic(label)));
    } else if (w.element) {
        w.element->setText(Show(labels::StripMarker(label)));
    } else if (w.caption) {
        w.caption->setText(Show(labels::StripMarker(label)));
        w.caption->setVisible(!label.empty() && c.def.labelPosition != uir::LabelPosition::None);
    }
}

// A field repaints only when what it shows changes (the kilobytes are set
// again every second, mostly to the same figure; the time remaining too).
void SetFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

void ShowValueOf(Widgets& w, const ControlRecord& c)
{
    switch (c.state.kind) {
    case ControlKind::TextIndicator:
        // The time remaining is set again every second, at times to what it shows.
        if (const QString text = Show(c.state.text); w.field->text() != text) {
            w.field->setText(text);
            w.field->setCursorPosition(0);
        }
        break;
    case ControlKind::Gauge:
        w.bar->setValue(c.state.intValue);
        break;
    case ControlKind::RealIndicator:
        SetFieldText(w.field, QString::number(c.state.realValue, 'f', 1));
        break;
    case ControlKind::IntIndicator:
        SetFieldText(w.field, QString::number(c.state.intValue));
        break;
    case ControlKind::Lamp:
        w.lamp->setOn(c.state.intValue != 0);
        break;
    case ControlKind::RadioButton: {
        const QSignalBlocker block(w.button);
        w.button->setChecked(c.state.intValue != 0);
        break;
    }
    default:
        break;
    }
}

void ShowGaugeStyle(Widgets& w, const ControlRecord& c)
{
    const QString fill = c.hasFill ? Colour(c.state.fillColor).name() : QString("#3c8dde");
    w.bar->setStyleSheet(QString("QProgressBar { border: 1px solid #8c8c8c; border-radius: 3px;"
                                 " background: #ffffff; }"
                                 "QProgressBar::chunk { background-color: %1; }")
                             .arg(fill));
}

void ShowLookOf(Widgets& w, const ControlRecord& c)
{
    if (QWidget* t = TextTarget(w)) {
        QPalette pal = t->palette();
        const QColor text = Colour(c.state.textColor);
        // Only the enabled groups: a dimmed control keeps the style's grey text,
        // so a technician sees at a glance that it cannot be pressed.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::Text, text);
            pal.setColor(group, QPalette::WindowText, text);
            pal.setColor(group, QPalette::ButtonText, text);
            if (c.hasFill && (w.field || w.log))
                pal.setColor(group, QPalette::Base, Colour(c.state.fillColor));
        }
        t->setPalette(pal);
        QFont f = t->font();
        f.setBold(c.state.bold);
        if (c.def.fontSize > 0)
            f.setPointSize(c.def.fontSize);
        t->setFont(f);
    }
    if (w.bar)
        ShowGaugeStyle(w, c);
    if (w.lamp && c.hasFill)
        w.lamp->setOnColour(Colour(c.state.fillColor));
}

void ShowDimmedVisibleOf(Widgets& w, const ControlRecord& c)
{
    if (!w.box)
        return;
    w.box->setEnabled(!c.state.dimmed);
    w.box->setVisible(c.state.visible);
}

// ---- building a control ----

QLabel* NewCaption(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

Qt::Alignment AlignOf(const uir::ControlDef& d, Qt::Alignment fallback)
{
    switch (d.align) {
    case uir::Align::Left:
        return Qt::AlignLeft | Qt::AlignVCenter;
    case uir::Align::Center:
        return Qt::AlignCenter;
    case uir::Align::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return fallback;
    }
}

QLineEdit* NewField(QWidget* parent, Qt::Alignment align)
{
    auto* f = new QLineEdit(parent);
    f->setReadOnly(true);
    f->setFocusPolicy(Qt::NoFocus);
    // The update timer rewrites the activity digit ten times a second: the
    // field paints all of its own rectangle, so nothing beneath it needs
    // painting again (the panel behind it never changes).
    f->setAttribute(Qt::WA_OpaquePaintEvent);
    f->setAlignment(align);
    return f;
}

// A body with its caption beside or above it, in one box at the control's place.
QWidget* Compose(QWidget* parent, Widgets& w, const ControlRecord& c, QWidget* body,
                 uir::LabelPosition fallback)
{
    uir::LabelPosition pos = c.def.labelPosition;
    if (pos == uir::LabelPosition::Default)
        pos = fallback;
    auto* box = new QWidget(parent);
    QBoxLayout* layout = nullptr;
    if (pos == uir::LabelPosition::Top || pos == uir::LabelPosition::None)
        layout = new QVBoxLayout(box);
    else
        layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(pos == uir::LabelPosition::Top ? 2 : 6);
    body->setParent(box);
    w.caption = NewCaption(box);
    const bool bodyStretches = c.state.kind != ControlKind::Lamp;
    if (pos == uir::LabelPosition::Left || pos == uir::LabelPosition::Top ||
        pos == uir::LabelPosition::None) {
        layout->addWidget(w.caption);
        layout->addWidget(body, bodyStretches ? 1 : 0);
    } else {
        layout->addWidget(body, bodyStretches ? 1 : 0);
        layout->addWidget(w.caption, bodyStretches ? 0 : 1);
    }
    // Room for the longest label these controls get, so the body does not
    // jump when the label changes.
    if (c.state.kind == ControlKind::RealIndicator && pos == uir::LabelPosition::Right)
        w.caption->setMinimumWidth(w.caption->fontMetrics().horizontalAdvance("/ 0000.0 Ko"));
    if (c.state.kind == ControlKind::Gauge && pos == uir::LabelPosition::Right) {
        w.caption->setMinimumWidth(w.caption->fontMetrics().horizontalAdvance("100 %") + 4);
        w.caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return box;
}

void DismissWhenShown(QPointer<QMessageBox> box)
{
    if (!box)
        return;
    QTimer::singleShot(0, box.data(), [box] {
        if (!box)
            return;
        if (box->isVisible())
            box->done(QMessageBox::Ok);
        else
            DismissWhenShown(box);
    });
}

} // namespace

Renderer& TheRenderer()
{
    static auto* r = new QtRenderer; // never destroyed, like the toolkit
    return *r;
}

// ---- panels ----

void QtRenderer::CreatePanel(int panel, int parent, const uir::PanelDef& def)
{
    QWidget* parentWindow = parent != 0 ? WindowOrNull(parent) : nullptr;
    auto* window = new PanelWindow(parentWindow);
    if (parentWindow)
        window->setWindowFlags(Qt::Dialog);
    window->setFixedSize(def.width, def.height);
    window->setWindowTitle(Show(def.title));
    window->onCloseRequest = [panel] { Report([panel] { OnCloseRequest(panel); }); };
    for (const auto& f : def.frames) {
        auto* g = new QGroupBox(Show(f.label), window);
        g->setGeometry(f.x, f.y, f.width, f.height);
    }
    st().panels[panel].window = window;
}

void QtRenderer::CreateControl(int panel, const ControlRecord& c)
{
    const int number = c.def.number;
    PanelWindow* parent = WindowOf(panel).window;
    Widgets& w = WindowOf(panel).controls[number];
    switch (c.state.kind) {
    case ControlKind::Button: {
        auto* b = new QPushButton(parent);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked,
                         [panel, number] { Report([=] { OnCommit(panel, number); }); });
        w.button = b;
        w.box = b;
        break;
    }
    case ControlKind::RadioButton: {
        auto* r = new QRadioButton(parent);
        // The language handler makes the buttons exclusive itself.
        r->setAutoExclusive(false);
        TellAsRadioButton(r);
        QObject::connect(r, &QRadioButton::toggled, [panel, number, r](bool on) {
            OnToggled(panel, number, on);
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(r, changed);
            QAccessible::updateAccessibility(&event);
        });
        QObject::connect(r, &QRadioButton::clicked,
                         [panel, number] { Report([=] { OnCommit(panel, number); }); });
        w.button = r;
        w.box = r;
        break;
    }
    case ControlKind::Timer: {
        w.timer = new QTimer(parent);
        w.timer->setInterval(std::max(1, static_cast<int>(std::lround(c.state.timerInterval * 1000.0))));
        QObject::connect(w.timer, &QTimer::timeout,
                         [panel, number] { Report([=] { OnTimerTick(panel, number); }); });
        if (c.state.timerEnabled)
            w.timer->start();
        break;
    }
    case ControlKind::TextElement: {
        auto* l = NewCaption(parent);
        l->setWordWrap(true);
        l->setAlignment(AlignOf(c.def, Qt::AlignCenter));
        w.element = l;
        w.box = l;
        break;
    }
    case ControlKind::TextIndicator:
        w.field = NewField(parent, AlignOf(c.def, Qt::AlignLeft | Qt::AlignVCenter));
        w.box = Compose(parent, w, c, w.field, uir::LabelPosition::Top);
        break;
    case ControlKind::IntIndicator:
        w.field = NewField(parent, AlignOf(c.def, Qt::AlignCenter));
        w.box = Compose(parent, w, c, w.field, uir::LabelPosition::Top);
        break;
    case ControlKind::RealIndicator:
        w.field = NewField(parent, AlignOf(c.def, Qt::AlignRight | Qt::AlignVCenter));
        w.box = Compose(parent, w, c, w.field, uir::LabelPosition::Right);
        break;
    case ControlKind::TextBox: {
        w.log = new QPlainTextEdit(parent);
        w.log->setReadOnly(true);
        if (c.def.fixedPitch)
            w.log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        w.log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        w.log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        w.box = Compose(parent, w, c, w.log, uir::LabelPosition::Top);
        w.log->setPlainText(Show(labels::NormaliseLineBreaks(c.state.text)));
        break;
    }
    case ControlKind::Gauge:
        w.bar = new QProgressBar(parent);
        w.bar->setRange(0, 100);
        w.bar->setTextVisible(false);
        w.box = Compose(parent, w, c, w.bar, uir::LabelPosition::Right);
        break;
    case ControlKind::Lamp:
        w.lamp = new LampWidget(parent);
        w.lamp->setFixedSize(18, 18);
        w.box = Compose(parent, w, c, w.lamp, uir::LabelPosition::Right);
        break;
    }
    if (w.box)
        w.box->setGeometry(c.def.x, c.def.y, c.def.width, c.def.height);
    ShowLabelOf(w, c);
    ShowValueOf(w, c);
    ShowLookOf(w, c);
    ShowDimmedVisibleOf(w, c);
}

void QtRenderer::DestroyPanel(int panel)
{
    auto it = st().panels.find(panel);
    if (it == st().panels.end())
        return;
    for (auto& [number, w] : it->second.controls)
        if (w.timer)
            w.timer->stop();
    PanelWindow* window = it->second.window;
    window->onCloseRequest = nullptr;
    window->hide();
    if (st().reportDepth > 0)
        window->deleteLater();
    else
        delete window;
    st().panels.erase(it);
}

void QtRenderer::ShowPanel(int panel)
{
    PanelWindow* w = WindowOf(panel).window;
    w->show();
    w->raise();
    w->activateWindow();
}

void QtRenderer::ShowTitle(int panel, const std::string& title)
{
    WindowOf(panel).window->setWindowTitle(Show(title));
}

void QtRenderer::ShowPopup(int panel, int over)
{
    QWidget* overWindow = over != 0 ? WindowOrNull(over) : nullptr;
    PanelWindow* w = WindowOf(panel).window;
    w->hide(); // modality and window type change only while hidden
    w->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->setWindowModality(Qt::ApplicationModal);
    if (overWindow && overWindow != w)
        w->move(overWindow->geometry().center() - w->rect().center());
    w->show();
    w->raise();
    w->activateWindow();
}

void QtRenderer::HidePopup(int panel)
{
    PanelWindow* w = WindowOf(panel).window;
    w->hide();
    w->setWindowModality(Qt::NonModal);
}

void QtRenderer::Redraw()
{
    for (auto& [h, p] : st().panels)
        if (p.window->isVisible())
            p.window->repaint();
}

// ---- controls ----

void QtRenderer::ShowValue(int panel, const ControlRecord& c) { ShowValueOf(WidgetsOf(panel, c), c); }

void QtRenderer::ShowLabel(int panel, const ControlRecord& c) { ShowLabelOf(WidgetsOf(panel, c), c); }

void QtRenderer::ShowLook(int panel, const ControlRecord& c) { ShowLookOf(WidgetsOf(panel, c), c); }

void QtRenderer::ShowDimmedVisible(int panel, const ControlRecord& c)
{
    ShowDimmedVisibleOf(WidgetsOf(panel, c), c);
}

// The log shows line breaks of every convention; the model keeps the bytes.
void QtRenderer::AppendText(int panel, const ControlRecord& c, const std::string& piece)
{
    QPlainTextEdit* log = WidgetsOf(panel, c).log;
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Show(labels::NormaliseLineBreaks(piece)));
    log->setTextCursor(cursor);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void QtRenderer::ReplaceText(int panel, const ControlRecord& c)
{
    QPlainTextEdit* log = WidgetsOf(panel, c).log;
    log->setPlainText(Show(labels::NormaliseLineBreaks(c.state.text)));
    log->moveCursor(QTextCursor::End);
}

void QtRenderer::Focus(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    QWidget* target = w.button ? static_cast<QWidget*>(w.button)
                      : w.log  ? static_cast<QWidget*>(w.log)
                               : w.box;
    target->setFocus(Qt::OtherFocusReason);
}

void QtRenderer::RunTimer(int panel, const ControlRecord& c, bool run)
{
    QTimer* timer = WidgetsOf(panel, c).timer;
    if (run)
        timer->start(); // counts the interval from now
    else
        timer->stop();
}

// ---- message boxes and cursor ----

void QtRenderer::ShowMessageBox(int over, const std::string& title, const std::string& message,
                                bool autoDismiss)
{
    QPointer<QMessageBox> box = new QMessageBox(over != 0 ? WindowOrNull(over) : nullptr);
    box->setWindowTitle(Show(title));
    box->setTextFormat(Qt::PlainText);
    box->setText(Show(message));
    box->setIcon(QMessageBox::NoIcon);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    if (autoDismiss)
        DismissWhenShown(box);
    box->exec();
    delete box.data(); // null if its parent window went while it was up
}

bool QtRenderer::DismissMessageBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    box->done(QMessageBox::Ok);
    return true;
}

void QtRenderer::ShowWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- acting as a person, observing ----

void QtRenderer::Click(int panel, const ControlRecord& c)
{
    WidgetsOf(panel, c).button->click(); // does nothing while dimmed, as for a person
}

void QtRenderer::RequestClose(int panel) { WindowOf(panel).window->close(); }

std::string QtRenderer::ShownText(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    QString shown;
    if (w.button)
        shown = w.button->text();
    else if (w.element)
        shown = w.element->text();
    else if (w.field)
        shown = w.field->text();
    else if (w.log)
        shown = w.log->toPlainText();
    else if (w.caption)
        shown = w.caption->text();
    return shown.toStdString();
}

std::string QtRenderer::ShownLabel(int panel, const ControlRecord& c)
{
    Widgets& w = WidgetsOf(panel, c);
    QString shown;
    if (w.caption)
        shown = w.caption->isHidden() ? QString() : w.caption->text();
    else if (w.button)
        shown = w.button->text();
    else if (w.element)
        shown = w.element->text();
    return shown.toStdString();
}

int QtRenderer::AccessibleInfo(int panel, const ControlRecord& c, std::string* role, bool* checked)
{
    QWidget* w = WidgetsOf(panel, c).box;
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    if (!a)
        return ERR_BAD_CONTROL;
    switch (a->role()) {
    case QAccessible::RadioButton:
        *role = "radio button";
        break;
    case QAccessible::CheckBox:
        *role = "check box";
        break;
    case QAccessible::Button:
        *role = "button";
        break;
    default:
        *role = "other (" + std::to_string(static_cast<int>(a->role())) + ")";
        break;
    }
    *checked = a->state().checked;
    return 0;
}

int QtRenderer::RenderToPng(int panel, const std::string& path)
{
    PanelWindow* w = WindowOf(panel).window;
    w->ensurePolished();
    // Pending layouts first, as the screen would have them by now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPixmap image = w->grab();
    return image.save(QString::fromStdString(path), "PNG") ? 0 : ERR_NO_FILE;
}

} // namespace ui::detail
