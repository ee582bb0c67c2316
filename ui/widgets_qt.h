// Internal to the Qt backend: the two widgets Qt does not have as such, and
// what assistive technology is told of a radio button.
//
// PanelWindow is a panel's top-level window: its close box is refused by Qt and
// handed to the panel's close handler, which decides. LampWidget is the round
// on/off indicator. All live on the user-interface thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QRadioButton;

namespace ui::detail {

class PanelWindow : public QWidget {
public:
    explicit PanelWindow(QWidget* parent = nullptr);
    // Called with every close request (the close box, QWidget::close()).
    std::function<void()> onCloseRequest;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class LampWidget : public QWidget {
public:
    explicit LampWidget(QWidget* parent = nullptr);
    void setOn(bool on);
    void setOnColour(const QColor& colour);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    QColor onColour_{0x00, 0xC8, 0x00};
};

// The language buttons are not auto-exclusive (the language handler decides
// which one is on), and Qt's own accessible button then calls them check
// boxes. After this call assistive technology is told what `button` looks
// like and does: a radio button, checked or not.
void TellAsRadioButton(QRadioButton* button);

} // namespace ui::detail
