// Two decorated statics of the about box: CGradientStatic paints its text on a
// two-colour gradient; CLinkStatic shows a web address as a blue underlined
// link with a hand cursor and opens it when clicked.
#pragma once

#include <QColor>
#include <QLabel>
#include <functional>
#include <string>

namespace ui {

class CGradientStatic : public QLabel {
    Q_OBJECT
public:
    explicit CGradientStatic(QWidget* parent = nullptr);

    void SetStartColor(QColor color) { m_crStart = color; update(); }
    void SetEndColor(QColor color) { m_crEnd = color; update(); }
    void SetTextColor(QColor color) { m_crText = color; update(); }
    // 0 left, 1 centred, any other value right.
    void SetAlign(int align) { m_nAlign = align; update(); }
    void SetMargin(int margin) { m_nMargin = margin; update(); }
    void SetVertical(bool vertical) { m_bVertical = vertical; update(); }
    // Whether the platform's gradient fill is used; without it the gradient
    // is painted in 255 bands.
    void SetCanGradientFill(bool can) { m_bCanGradientFill = can; update(); }

    QColor StartColor() const { return m_crStart; }
    QColor EndColor() const { return m_crEnd; }
    QColor TextColor() const { return m_crText; }
    int Align() const { return m_nAlign; }
    int TextMargin() const { return m_nMargin; }
    bool CanGradientFill() const { return m_bCanGradientFill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nMargin = 10;
    QColor m_crStart;
    QColor m_crEnd;
    QColor m_crText;
    int m_nAlign = 0;
    bool m_bCanGradientFill = true;
    bool m_bVertical = false;
};

class CLinkStatic : public QLabel {
    Q_OBJECT
public:
    explicit CLinkStatic(QWidget* parent = nullptr);

    // How an address is opened; the default asks the shell (ShellExecuteA with
    // "open"). Tests replace it; null brings the default back.
    using Opener = std::function<void(const std::string&)>;
    static void SetOpener(Opener opener);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyLook();
    bool m_bStyled = false;
};

}  // namespace ui
