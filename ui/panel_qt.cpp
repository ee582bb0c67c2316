// The Qt backend of the panel layer: panels, controls, popups, message boxes.
//
// Owns: the loaded panels (top-level windows built from the user-interface
// file), each control's state model and its widgets, the popup stack, the
// handler registry, the message box record and the wait cursor. Everything
// here runs on the user-interface thread: every public entry goes through
// detail::Post or detail::Call (ui_thread.h), which bring calls from other
// threads over in order.
//
// The model is the truth: each operation updates the control's ControlState,
// then makes the widgets show it, so what GetCtrlState reports is what a
// person sees.
#include "ui/panel.h"
#include "ui/panel_observe.h"

#include "ui/cp1252.h"
#include "ui/labels.h"
#include "ui/ui_thread.h"
#include "ui/uir_file.h"
#include "ui/widgets_qt.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace ui {
namespace {

using detail::LampWidget;
using detail::PanelWindow;

struct Control {
    uir::ControlDef def;
    ControlState state;
    bool hasFill = false;
    ControlCallback fn = nullptr;
    QWidget* box = nullptr; // the whole control as placed on the panel
    QLabel* caption = nullptr; // label beside or above the body
    QAbstractButton* button = nullptr; // buttons, radio buttons
    QLineEdit* field = nullptr; // text, real and integer indicators
    QPlainTextEdit* log = nullptr; // text box
    QProgressBar* bar = nullptr; // gauge
    LampWidget* lamp = nullptr;
    QLabel* element = nullptr; // text element
    QTimer* timer = nullptr;
};

struct Panel {
    int handle = 0;
    int resource = 0;
    std::string title;
    PanelWindow* window = nullptr;
    PanelCallback closeFn = nullptr;
    std::map<int, Control> controls;
    int activeCtrl = 0;
};

struct State {
    std::map<int, std::unique_ptr<Panel>> panels;
    int nextHandle = 1;
    std::vector<int> popups;
    bool waitCursor = false;
    std::vector<MessageBoxRecord> boxes;
    // Depth of handler calls from widget signals: while > 0 a widget of the
    // panel being discarded may be on the stack, so it is deleted later.
    int handlerDepth = 0;
};

State& st()
{
    static auto* s = new State; // user-interface thread only; outlives every window
    return *s;
}

std::atomic<bool> autoDismiss{false};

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

void InstallAccessibleFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(AccessibleFor);
        installed = true;
    }
}

std::mutex registryMutex;
std::map<std::string, ControlCallback>& controlCallbacks()
{
    static auto* m = new std::map<std::string, ControlCallback>;
    return *m;
}
std::map<std::string, PanelCallback>& panelCallbacks()
{
    static auto* m = new std::map<std::string, PanelCallback>;
    return *m;
}

QString Show(const std::string& cp1252Text) { return QString::fromUtf8(cp1252::ToUtf8(cp1252Text)); }

QColor Colour(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

Panel* FindPanel(int handle)
{
    auto it = st().panels.find(handle);
    return it == st().panels.end() ? nullptr : it->second.get();
}

// 0 and the control, or ERR_BAD_PANEL / ERR_BAD_CONTROL.
int Find(int handle, int number, Control** out)
{
    Panel* p = FindPanel(handle);
    if (!p)
        return ERR_BAD_PANEL;
    auto it = p->controls.find(number);
    if (it == p->controls.end())
        return ERR_BAD_CONTROL;
    *out = &it->second;
    return 0;
}

struct HandlerScope {
    HandlerScope() { ++st().handlerDepth; }
    ~HandlerScope() { --st().handlerDepth; }
};

void Commit(int handle, int number)
{
    Control* c = nullptr;
    if (Find(handle, number, &c) != 0 || !c->fn)
        return;
    HandlerScope scope;
    c->fn(handle, number, EVENT_COMMIT);
}

void Tick(int handle, int number)
{
    Control* c = nullptr;
    if (Find(handle, number, &c) != 0 || !c->fn || !c->state.timerEnabled || c->state.dimmed)
        return;
    HandlerScope scope;
    c->fn(handle, number, EVENT_TIMER_TICK);
}

void CloseRequested(int handle)
{
    Panel* p = FindPanel(handle);
    if (!p || !p->closeFn)
        return;
    HandlerScope scope;
    p->closeFn(handle, EVENT_CLOSE);
}

// ---- showing the model ----

QWidget* TextTarget(Control& c)
{
    if (c.button)
        return c.button;
    if (c.element)
        return c.element;
    if (c.field)
        return c.field;
    if (c.log)
        return c.log;
    return c.caption;
}

void ShowLabel(Control& c)
{
    const std::string& label = c.state.label;
    if (c.button) {
        c.button->setText(Show(labels::ToMnemonic(label)));
    } else if (c.element) {
        c.element->setText(Show(labels::StripMarker(label)));
    } else if (c.caption) {
        c.caption->setText(Show(labels::StripMarker(label)));
        c.caption->setVisible(!label.empty() && c.def.labelPosition != uir::LabelPosition::None);
    }
}

// A field repaints only when what it shows changes (the kilobytes are set
// again every second, mostly to the same figure).
void SetFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

void ShowValue(Control& c)
{
    switch (c.state.kind) {
    case ControlKind::TextIndicator:
        c.field->setText(Show(c.state.text));
        c.field->setCursorPosition(0);
        break;
    case ControlKind::Gauge:
        c.bar->setValue(c.state.intValue);
        break;
    case ControlKind::RealIndicator:
        SetFieldText(c.field, QString::number(c.state.realValue, 'f', 1));
        break;
    case ControlKind::IntIndicator:
        SetFieldText(c.field, QString::number(c.state.intValue));
        break;
    case ControlKind::Lamp:
        c.lamp->setOn(c.state.intValue != 0);
        break;
    case ControlKind::RadioButton: {
        const QSignalBlocker block(c.button);
        c.button->setChecked(c.state.intValue != 0);
        break;
    }
    default:
        break;
    }
}

void ShowGaugeStyle(Control& c)
{
    const QString fill = c.hasFill ? Colour(c.state.fillColor).name() : QString("#3c8dde");
    c.bar->setStyleSheet(QString("QProgressBar { border: 1px solid #8c8c8c; border-radius: 3px;"
                                 " background: #ffffff; }"
                                 "QProgressBar::chunk { background-color: %1; }")
                             .arg(fill));
}

void ShowLook(Control& c)
{
    if (QWidget* w = TextTarget(c)) {
        QPalette pal = w->palette();
        const QColor text = Colour(c.state.textColor);
        // Only the enabled groups: a dimmed control keeps the style's grey text,
        // so a technician sees at a glance that it cannot be pressed.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::Text, text);
            pal.setColor(group, QPalette::WindowText, text);
            pal.setColor(group, QPalette::ButtonText, text);
            if (c.hasFill && (c.field || c.log))
                pal.setColor(group, QPalette::Base, Colour(c.state.fillColor));
        }
        w->setPalette(pal);
        QFont f = w->font();
        f.setBold(c.state.bold);
        if (c.def.fontSize > 0)
            f.setPointSize(c.def.fontSize);
        w->setFont(f);
    }
    if (c.bar)
        ShowGaugeStyle(c);
    if (c.lamp && c.hasFill)
        c.lamp->setOnColour(Colour(c.state.fillColor));
}

void ShowDimmedVisible(Control& c)
{
    if (!c.box)
        return;
    c.box->setEnabled(!c.state.dimmed);
    c.box->setVisible(c.state.visible);
}

// The log shows line breaks of every convention; the model keeps the bytes.
void AppendToLog(Control& c, const std::string& text)
{
    std::string piece = text;
    if (!c.state.text.empty() && c.state.text.back() == '\r' && !piece.empty() && piece.front() == '\n')
        piece.erase(0, 1); // the second half of a "\r\n" split across two appends
    c.state.text += text;
    QTextCursor cursor = c.log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Show(labels::NormaliseLineBreaks(piece)));
    c.log->setTextCursor(cursor);
    c.log->verticalScrollBar()->setValue(c.log->verticalScrollBar()->maximum());
}

void ReplaceLog(Control& c, const std::string& text)
{
    c.state.text = text;
    c.log->setPlainText(Show(labels::NormaliseLineBreaks(text)));
    c.log->moveCursor(QTextCursor::End);
}

// ---- building a panel ----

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
QWidget* Compose(QWidget* parent, Control& c, QWidget* body, uir::LabelPosition fallback)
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
    c.caption = NewCaption(box);
    const bool bodyStretches = c.state.kind != ControlKind::Lamp;
    if (pos == uir::LabelPosition::Left || pos == uir::LabelPosition::Top ||
        pos == uir::LabelPosition::None) {
        layout->addWidget(c.caption);
        layout->addWidget(body, bodyStretches ? 1 : 0);
    } else {
        layout->addWidget(body, bodyStretches ? 1 : 0);
        layout->addWidget(c.caption, bodyStretches ? 0 : 1);
    }
    // Room for the longest label these controls get, so the body does not
    // jump when the label changes.
    if (c.state.kind == ControlKind::RealIndicator && pos == uir::LabelPosition::Right)
        c.caption->setMinimumWidth(c.caption->fontMetrics().horizontalAdvance("/ 0000.0 Ko"));
    if (c.state.kind == ControlKind::Gauge && pos == uir::LabelPosition::Right) {
        c.caption->setMinimumWidth(c.caption->fontMetrics().horizontalAdvance("100 %") + 4);
        c.caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return box;
}

void Build(Panel& p, Control& c)
{
    const int handle = p.handle;
    const int number = c.def.number;
    QWidget* parent = p.window;
    switch (c.state.kind) {
    case ControlKind::Button: {
        auto* b = new QPushButton(parent);
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, [handle, number] { Commit(handle, number); });
        c.button = b;
        c.box = b;
        break;
    }
    case ControlKind::RadioButton: {
        InstallAccessibleFactory();
        auto* r = new QRadioButton(parent);
        // The language handler makes the buttons exclusive itself.
        r->setAutoExclusive(false);
        r->setProperty(kRadioProperty, true);
        QObject::connect(r, &QRadioButton::toggled, [handle, number, r](bool on) {
            Control* c = nullptr;
            if (Find(handle, number, &c) == 0)
                c->state.intValue = on ? 1 : 0;
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(r, changed);
            QAccessible::updateAccessibility(&event);
        });
        QObject::connect(r, &QRadioButton::clicked, [handle, number] { Commit(handle, number); });
        c.button = r;
        c.box = r;
        break;
    }
    case ControlKind::Timer: {
        c.timer = new QTimer(p.window);
        c.timer->setInterval(std::max(1, static_cast<int>(std::lround(c.state.timerInterval * 1000.0))));
        QObject::connect(c.timer, &QTimer::timeout, [handle, number] { Tick(handle, number); });
        if (c.state.timerEnabled)
            c.timer->start();
        break;
    }
    case ControlKind::TextElement: {
        auto* l = NewCaption(parent);
        l->setWordWrap(true);
        l->setAlignment(AlignOf(c.def, Qt::AlignCenter));
        c.element = l;
        c.box = l;
        break;
    }
    case ControlKind::TextIndicator:
        c.field = NewField(parent, AlignOf(c.def, Qt::AlignLeft | Qt::AlignVCenter));
        c.box = Compose(parent, c, c.field, uir::LabelPosition::Top);
        break;
    case ControlKind::IntIndicator:
        c.field = NewField(parent, AlignOf(c.def, Qt::AlignCenter));
        c.box = Compose(parent, c, c.field, uir::LabelPosition::Top);
        break;
    case ControlKind::RealIndicator:
        c.field = NewField(parent, AlignOf(c.def, Qt::AlignRight | Qt::AlignVCenter));
        c.box = Compose(parent, c, c.field, uir::LabelPosition::Right);
        break;
    case ControlKind::TextBox: {
        c.log = new QPlainTextEdit(parent);
        c.log->setReadOnly(true);
        if (c.def.fixedPitch)
            c.log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        c.log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        c.log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        c.box = Compose(parent, c, c.log, uir::LabelPosition::Top);
        c.log->setPlainText(Show(labels::NormaliseLineBreaks(c.state.text)));
        break;
    }
    case ControlKind::Gauge:
        c.bar = new QProgressBar(parent);
        c.bar->setRange(0, 100);
        c.bar->setTextVisible(false);
        c.box = Compose(parent, c, c.bar, uir::LabelPosition::Right);
        break;
    case ControlKind::Lamp:
        c.lamp = new LampWidget(parent);
        c.lamp->setFixedSize(18, 18);
        c.box = Compose(parent, c, c.lamp, uir::LabelPosition::Right);
        break;
    }
    if (c.box)
        c.box->setGeometry(c.def.x, c.def.y, c.def.width, c.def.height);
    ShowLabel(c);
    ShowValue(c);
    ShowLook(c);
    ShowDimmedVisible(c);
}

ControlState InitialState(const uir::ControlDef& d)
{
    ControlState s;
    s.kind = d.kind;
    s.intValue = d.kind == ControlKind::RealIndicator ? static_cast<int>(d.realValue) : d.intValue;
    s.realValue = d.kind == ControlKind::RealIndicator ? d.realValue : d.intValue;
    s.text = d.text;
    s.label = d.label;
    s.textColor = d.textColor;
    s.fillColor = d.fillColor.value_or(0);
    s.bold = d.bold;
    s.dimmed = d.dimmed;
    s.visible = d.visible;
    s.timerEnabled = d.kind == ControlKind::Timer && d.enabled;
    s.timerInterval = d.kind == ControlKind::Timer ? d.interval : 0.0;
    return s;
}

int LoadOnUi(int parent, const std::string& path, int resourceId)
{
    uir::HandlerNames names;
    names.isControlHandler = [](const std::string& n) {
        std::lock_guard<std::mutex> lock(registryMutex);
        return controlCallbacks().count(n) > 0;
    };
    names.isPanelHandler = [](const std::string& n) {
        std::lock_guard<std::mutex> lock(registryMutex);
        return panelCallbacks().count(n) > 0;
    };
    uir::PanelDef def;
    std::string why;
    const int rc = uir::ReadPanel(path, resourceId, names, &def, &why);
    if (rc != 0) {
        std::fprintf(stderr, "loader: %s\n", why.c_str());
        return rc;
    }
    Panel* parentPanel = nullptr;
    if (parent != 0 && !(parentPanel = FindPanel(parent)))
        return ERR_BAD_PANEL;

    auto p = std::make_unique<Panel>();
    p->handle = st().nextHandle++;
    p->resource = def.resource;
    p->title = def.title;
    p->window = new PanelWindow(parentPanel ? parentPanel->window : nullptr);
    if (parentPanel)
        p->window->setWindowFlags(Qt::Dialog);
    p->window->setFixedSize(def.width, def.height);
    p->window->setWindowTitle(Show(def.title));
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (!def.closeHandler.empty())
            p->closeFn = panelCallbacks()[def.closeHandler];
        for (const auto& cd : def.controls) {
            Control c;
            c.def = cd;
            c.state = InitialState(cd);
            c.hasFill = cd.fillColor.has_value();
            if (!cd.handler.empty())
                c.fn = controlCallbacks()[cd.handler];
            p->controls.emplace(cd.number, std::move(c));
        }
    }
    const int handle = p->handle;
    p->window->onCloseRequest = [handle] { CloseRequested(handle); };
    for (const auto& f : def.frames) {
        auto* g = new QGroupBox(Show(f.label), p->window);
        g->setGeometry(f.x, f.y, f.width, f.height);
    }
    for (auto& [number, c] : p->controls)
        Build(*p, c);
    st().panels.emplace(handle, std::move(p));
    return handle;
}

void DiscardOnUi(Panel& p)
{
    const int handle = p.handle; // `p` goes with its map entry
    auto& pops = st().popups;
    pops.erase(std::remove(pops.begin(), pops.end(), handle), pops.end());
    for (auto& [number, c] : p.controls)
        if (c.timer)
            c.timer->stop();
    PanelWindow* w = p.window;
    w->onCloseRequest = nullptr;
    w->hide();
    if (st().handlerDepth > 0)
        w->deleteLater();
    else
        delete w;
    st().panels.erase(handle);
}

QWidget* TopWindow()
{
    if (!st().popups.empty())
        if (Panel* p = FindPanel(st().popups.back()))
            return p->window;
    for (auto& [h, p] : st().panels)
        if (p->window->isVisible())
            return p->window;
    return nullptr;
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

// Runs a setter on a control: `apply` changes the model and the widgets.
template <class F>
int OnControl(int panel, int control, F apply)
{
    return detail::Post([=]() mutable {
        Control* c = nullptr;
        if (const int rc = Find(panel, control, &c); rc != 0)
            return rc;
        return apply(*c);
    });
}

} // namespace

// ---- registry ----

void RegisterControlCallback(const std::string& name, ControlCallback fn)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (fn)
        controlCallbacks()[name] = fn;
    else
        controlCallbacks().erase(name);
}

void RegisterPanelCallback(const std::string& name, PanelCallback fn)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (fn)
        panelCallbacks()[name] = fn;
    else
        panelCallbacks().erase(name);
}

// ---- panels ----

int LoadPanel(int parent, const std::string& path, int resourceId)
{
    return detail::Call([=] { return LoadOnUi(parent, path, resourceId); });
}

int DiscardPanel(int panel)
{
    return detail::Post([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        DiscardOnUi(*p);
        return 0;
    });
}

int DisplayPanel(int panel)
{
    return detail::Post([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        p->window->show();
        p->window->raise();
        p->window->activateWindow();
        return 0;
    });
}

int SetPanelTitle(int panel, const std::string& title)
{
    return detail::Post([panel, title] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        p->title = title;
        p->window->setWindowTitle(Show(title));
        return 0;
    });
}

int InstallPopup(int panel)
{
    return detail::Post([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        QWidget* over = TopWindow();
        PanelWindow* w = p->window;
        w->hide(); // modality and window type change only while hidden
        w->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        w->setWindowModality(Qt::ApplicationModal);
        if (over && over != w)
            w->move(over->geometry().center() - w->rect().center());
        auto& pops = st().popups;
        pops.erase(std::remove(pops.begin(), pops.end(), panel), pops.end());
        pops.push_back(panel);
        w->show();
        w->raise();
        w->activateWindow();
        return 0;
    });
}

int RemovePopup()
{
    return detail::Post([] {
        auto& pops = st().popups;
        if (pops.empty())
            return ERR_NO_POPUP;
        const int top = pops.back();
        pops.pop_back();
        if (Panel* p = FindPanel(top)) {
            p->window->hide();
            p->window->setWindowModality(Qt::NonModal);
        }
        return 0;
    });
}

void ProcessDrawEvents()
{
    detail::Post([] {
        for (auto& [h, p] : st().panels)
            if (p->window->isVisible())
                p->window->repaint();
        return 0;
    });
}

// ---- controls ----

int SetCtrlInt(int panel, int control, int value)
{
    return OnControl(panel, control, [value](Control& c) {
        if (!HasValue(c.state.kind))
            return ERR_BAD_CONTROL;
        const int v = HeldInt(c.state.kind, value);
        c.state.intValue = v;
        c.state.realValue = v;
        ShowValue(c);
        return 0;
    });
}

int SetCtrlReal(int panel, int control, double value)
{
    return OnControl(panel, control, [value](Control& c) {
        if (!HasValue(c.state.kind) || !std::isfinite(value))
            return ERR_BAD_CONTROL;
        if (RulesOf(c.state.kind).value == ValueRule::Real) {
            c.state.realValue = value;
            c.state.intValue = WholePart(value);
        } else {
            c.state.intValue = HeldIntOfReal(c.state.kind, value);
            c.state.realValue = c.state.intValue;
        }
        ShowValue(c);
        return 0;
    });
}

int SetCtrlString(int panel, int control, const std::string& text)
{
    return OnControl(panel, control, [text](Control& c) {
        if (c.state.kind == ControlKind::TextBox) {
            AppendToLog(c, text);
        } else if (c.state.kind == ControlKind::TextIndicator) {
            c.state.text = text;
            ShowValue(c);
        } else {
            return ERR_BAD_CONTROL;
        }
        return 0;
    });
}

int ResetTextBox(int panel, int control, const std::string& text)
{
    return OnControl(panel, control, [text](Control& c) {
        if (c.state.kind != ControlKind::TextBox)
            return ERR_BAD_CONTROL;
        ReplaceLog(c, text);
        return 0;
    });
}

int SetCtrlLabel(int panel, int control, const std::string& label)
{
    return OnControl(panel, control, [label](Control& c) {
        c.state.label = label;
        ShowLabel(c);
        return 0;
    });
}

int SetCtrlDimmed(int panel, int control, bool dimmed)
{
    return OnControl(panel, control, [dimmed](Control& c) {
        c.state.dimmed = dimmed;
        ShowDimmedVisible(c);
        return 0;
    });
}

int SetCtrlVisible(int panel, int control, bool visible)
{
    return OnControl(panel, control, [visible](Control& c) {
        if (c.state.kind == ControlKind::Timer)
            return ERR_BAD_CONTROL;
        c.state.visible = visible;
        ShowDimmedVisible(c);
        return 0;
    });
}

int SetCtrlTextColor(int panel, int control, std::uint32_t rgb)
{
    return OnControl(panel, control, [rgb](Control& c) {
        if (c.state.kind == ControlKind::Timer)
            return ERR_BAD_CONTROL;
        c.state.textColor = rgb & 0xFFFFFF;
        ShowLook(c);
        return 0;
    });
}

int SetCtrlTextBold(int panel, int control, bool bold)
{
    return OnControl(panel, control, [bold](Control& c) {
        if (c.state.kind == ControlKind::Timer)
            return ERR_BAD_CONTROL;
        c.state.bold = bold;
        ShowLook(c);
        return 0;
    });
}

int SetCtrlFillColor(int panel, int control, std::uint32_t rgb)
{
    return OnControl(panel, control, [rgb](Control& c) {
        if (c.state.kind == ControlKind::Timer)
            return ERR_BAD_CONTROL;
        c.state.fillColor = rgb & 0xFFFFFF;
        c.hasFill = true;
        ShowLook(c);
        return 0;
    });
}

int SetActiveCtrl(int panel, int control)
{
    return detail::Post([panel, control] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        auto it = p->controls.find(control);
        if (it == p->controls.end() || !it->second.box)
            return ERR_BAD_CONTROL;
        p->activeCtrl = control;
        Control& c = it->second;
        QWidget* target = c.button ? static_cast<QWidget*>(c.button)
                          : c.log  ? static_cast<QWidget*>(c.log)
                                   : c.box;
        target->setFocus(Qt::OtherFocusReason);
        return 0;
    });
}

// ---- timers ----

int GetTimerInterval(int panel, int control, double* seconds)
{
    double value = 0.0;
    const int rc = detail::Call([&] {
        Control* c = nullptr;
        if (const int r = Find(panel, control, &c); r != 0)
            return r;
        if (c->state.kind != ControlKind::Timer)
            return ERR_BAD_CONTROL;
        value = c->state.timerInterval;
        return 0;
    });
    if (rc == 0 && seconds)
        *seconds = value;
    return rc;
}

int SetTimerEnabled(int panel, int control, bool enabled)
{
    return OnControl(panel, control, [enabled](Control& c) {
        if (c.state.kind != ControlKind::Timer)
            return ERR_BAD_CONTROL;
        c.state.timerEnabled = enabled;
        if (!enabled)
            c.timer->stop();
        else if (!c.timer->isActive())
            c.timer->start();
        return 0;
    });
}

int ResetTimers()
{
    return detail::Post([] {
        for (auto& [h, p] : st().panels)
            for (auto& [n, c] : p->controls)
                if (c.timer && c.state.timerEnabled)
                    c.timer->start(); // restarts the interval from now
        return 0;
    });
}

// ---- message boxes and cursor ----

int MessagePopup(const std::string& title, const std::string& message)
{
    return detail::Call([title, message] {
        st().boxes.push_back({title, message});
        QPointer<QMessageBox> box = new QMessageBox(TopWindow());
        box->setWindowTitle(Show(title));
        box->setTextFormat(Qt::PlainText);
        box->setText(Show(message));
        box->setIcon(QMessageBox::NoIcon);
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowModality(Qt::ApplicationModal);
        if (autoDismiss.load())
            DismissWhenShown(box);
        box->exec();
        delete box.data(); // null if its parent window went while it was up
        return 0;
    });
}

void SetWaitCursor(bool on)
{
    detail::Post([on] {
        if (on != st().waitCursor) {
            st().waitCursor = on;
            if (on)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        }
        return 0;
    });
}

// ---- observing ----

int GetCtrlState(int panel, int control, ControlState* out)
{
    ControlState s;
    const int rc = detail::Call([&] {
        Control* c = nullptr;
        if (const int r = Find(panel, control, &c); r != 0)
            return r;
        s = c->state;
        return 0;
    });
    if (rc == 0 && out)
        *out = s;
    return rc;
}

std::string GetPanelTitle(int panel)
{
    std::string title;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            title = p->title;
        return 0;
    });
    return title;
}

bool IsPanelDisplayed(int panel)
{
    bool shown = false;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            shown = p->window->isVisible();
        return 0;
    });
    return shown;
}

int GetActivePopup()
{
    return detail::Call([] { return st().popups.empty() ? 0 : st().popups.back(); });
}

int GetActiveCtrl(int panel)
{
    int active = 0;
    detail::Call([&] {
        if (Panel* p = FindPanel(panel))
            active = p->activeCtrl;
        return 0;
    });
    return active;
}

bool WaitCursorShown()
{
    bool shown = false;
    detail::Call([&] {
        shown = st().waitCursor;
        return 0;
    });
    return shown;
}

std::vector<MessageBoxRecord> MessageBoxesShown()
{
    std::vector<MessageBoxRecord> boxes;
    detail::Call([&] {
        boxes = st().boxes;
        return 0;
    });
    return boxes;
}

void ClearMessageBoxes()
{
    detail::Post([] {
        st().boxes.clear();
        return 0;
    });
}

void SetAutoDismissMessageBoxes(bool on)
{
    autoDismiss.store(on); // may be set before the toolkit starts
}

std::string GetCtrlShownText(int panel, int control)
{
    QString shown;
    detail::Call([&] {
        Control* c = nullptr;
        if (Find(panel, control, &c) != 0)
            return 0;
        if (c->button)
            shown = c->button->text();
        else if (c->element)
            shown = c->element->text();
        else if (c->field)
            shown = c->field->text();
        else if (c->log)
            shown = c->log->toPlainText();
        else if (c->caption)
            shown = c->caption->text();
        return 0;
    });
    return shown.toStdString();
}

std::string GetCtrlShownLabel(int panel, int control)
{
    QString shown;
    detail::Call([&] {
        Control* c = nullptr;
        if (Find(panel, control, &c) != 0)
            return 0;
        if (c->caption)
            shown = c->caption->isHidden() ? QString() : c->caption->text();
        else if (c->button)
            shown = c->button->text();
        else if (c->element)
            shown = c->element->text();
        return 0;
    });
    return shown.toStdString();
}

int RenderPanelToPng(int panel, const std::string& path)
{
    return detail::Call([&] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        p->window->ensurePolished();
        // Pending layouts first, as the screen would have them by now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPixmap image = p->window->grab();
        return image.save(QString::fromStdString(path), "PNG") ? 0 : ERR_NO_FILE;
    });
}

// ---- acting as the user ----

int ClickControl(int panel, int control)
{
    return detail::Call([panel, control] {
        Control* c = nullptr;
        if (const int r = Find(panel, control, &c); r != 0)
            return r;
        if (!c->button)
            return ERR_BAD_CONTROL;
        c->button->click(); // does nothing while dimmed, as for a person
        return 0;
    });
}

int ClosePanelByUser(int panel)
{
    return detail::Call([panel] {
        Panel* p = FindPanel(panel);
        if (!p)
            return ERR_BAD_PANEL;
        p->window->close();
        return 0;
    });
}

int DismissMessageBox()
{
    return detail::Call([] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return ERR_NO_POPUP;
        box->done(QMessageBox::Ok);
        return 0;
    });
}

int GetCtrlAccessibleInfo(int panel, int control, std::string* role, bool* checked)
{
    return detail::Call([&] {
        Control* c = nullptr;
        if (const int rc = Find(panel, control, &c); rc != 0)
            return rc;
        QWidget* w = c->box;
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
    });
}

} // namespace ui
