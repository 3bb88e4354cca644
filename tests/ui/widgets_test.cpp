// The custom controls, the about box and the busy window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "ui/aboutdlg.h"
#include "ui/busydialog.h"
#include "ui/roundbutton.h"
#include "ui/statics.h"
#include "uisupport.h"

namespace {

using ui::CRoundButton2;
using ui::CRoundButtonStyle;

TEST(RoundButtonStyle, DefaultEdgeBitmapIs23By115WithAShadedDiscPerState) {
    CRoundButtonStyle style;
    const QImage& edge = style.GetEdgeBitmap();
    EXPECT_EQ(edge.width(), 23);
    EXPECT_EQ(edge.height(), 115);
    EXPECT_EQ(style.GetEdgeSize(), QSize(11, 11));
    EXPECT_EQ(style.GetMaskSize(), QSize(23, 23));

    ui::ButtonStyleParams defaults;
    // Corners are the background; the centre is the face; a point on the ring
    // (9.5 pixels from the centre) is the border colour, shaded.
    for (int k = 0; k < ui::kButtonStates; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(edge.pixel(0, 23 * k), defaults.crBackground[k]);
        const QRgb ring = edge.pixel(11, 23 * k + 2);
        EXPECT_NEAR(qRed(ring), qRed(defaults.crBorder[k]), 40);
        EXPECT_NEAR(qBlue(ring), qBlue(defaults.crBorder[k]), 40);
    }
    // The face is brighter on the highlight's side (above the centre) than at
    // the same distance below, and the pressed face is darker than the normal one.
    const QRgb centre = edge.pixel(11, 23 + 11);
    EXPECT_GT(qGray(edge.pixel(11, 23 + 6)), qGray(edge.pixel(11, 23 + 16)));
    EXPECT_LT(qGray(edge.pixel(11, 3 * 23 + 11)), qGray(centre));
}

TEST(RoundButtonStyle, EdgeFollowsItsFormulaAtTheCentreAndRedrawsAfterSetStyle) {
    CRoundButtonStyle style;
    ui::ButtonStyleParams p;
    p.crFace.fill(qRgb(100, 100, 100));
    p.crBorder.fill(qRgb(0, 0, 0));
    p.crBackground.fill(qRgb(0, 0, 0));
    ASSERT_TRUE(style.SetStyle(&p));
    // At the centre: wB = 0, wR = 0, wF = 1 × 1 × (1 + 0.4 × (1 − 0.5 × 7 / 7)) = 1.2.
    EXPECT_EQ(style.GetEdgeBitmap().pixel(11, 11), qRgb(120, 120, 120));
    p.dRadius = 20;
    ASSERT_TRUE(style.SetStyle(&p));
    EXPECT_EQ(style.GetEdgeBitmap().width(), 43);
    EXPECT_FALSE(style.SetStyle(nullptr));
    EXPECT_FALSE(style.GetStyle(nullptr));
    // No border ring at all still draws (the ring's weight is not a number there).
    p.dBorderRatio = 0;
    style.SetStyle(&p);
    EXPECT_EQ(style.GetEdgeBitmap().width(), 43);
}

TEST(RoundButton, StateStripesCornersAndTheStripeChosenPerState) {
    CRoundButtonStyle style;
    CRoundButton2 button;
    button.setText("&Scan");
    button.SetRoundStyle(&style);
    button.resize(120, 15);
    button.show();
    QImage shown = button.grab().toImage();
    ASSERT_EQ(button.StateBitmap().size(), QSize(120, 75));
    // 15 pixels high: corners of half of that, so the rounded ends meet.
    EXPECT_EQ(button.CornerSize(), 7);

    auto stripe = [&](int state) {
        return button.StateBitmap().copy(0, state * 15, 120, 15).convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_EQ(button.CurrentState(), ui::kStateNormal);
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), stripe(ui::kStateNormal));

    button.SetHotTracking(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.CurrentState(), ui::kStateHot);
    EXPECT_EQ(button.grab().toImage().convertToFormat(QImage::Format_RGB32), stripe(ui::kStateHot));
    button.setDown(true);
    EXPECT_EQ(button.CurrentState(), ui::kStatePressed);  // pushed wins over hot
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentState(), ui::kStateDisabled);  // disabled wins while the mouse is over it
    button.setEnabled(true);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.CurrentState(), ui::kStateNormal);
    button.SetHotTracking(false);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.CurrentState(), ui::kStateNormal);

    // A new caption is drawn into every stripe at the next paint.
    const QImage before = button.StateBitmap();
    button.setText("&Cancel");
    button.grab();
    EXPECT_NE(button.StateBitmap(), before);
    // Caption colours differ per state: the disabled stripe is grey, not black.
    ui::CaptionColors colors;
    colors.color.fill(qRgb(0, 0, 0));
    colors.color[ui::kStateNormal] = qRgb(255, 0, 0);
    button.SetCaptionColors(&colors);
    button.grab();
    bool red = false;
    const QImage normal = stripe(ui::kStateNormal);
    for (int x = 0; x < normal.width() && !red; ++x)
        for (int y = 0; y < normal.height() && !red; ++y)
            red = qRed(normal.pixel(x, y)) > 200 && qGreen(normal.pixel(x, y)) < 60;
    EXPECT_TRUE(red);
}

// The focus mark shows only with the keyboard focus; the "Stopping" caption's
// U+0081 is drawn as a plain ellipsis, never as a box.
TEST(RoundButton, FocusMarkAndTheStoppingCaption) {
    CRoundButtonStyle style;
    QWidget window;
    auto* button = new CRoundButton2(&window);
    auto* other = new QPushButton(QStringLiteral("other"), &window);
    other->move(0, 40);
    button->SetRoundStyle(&style);
    button->setText("&Scan");
    button->resize(120, 22);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    const QImage unfocused = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    const QImage focused = button->grab().toImage();
    EXPECT_NE(focused, unfocused);
    // The mark lies inside the rounded ends, in the caption's colour.
    int marked = 0;
    for (int x = 0; x < 120; ++x) marked += focused.pixel(x, 3) != unfocused.pixel(x, 3);
    EXPECT_GT(marked, 20);
    other->setFocus();
    EXPECT_EQ(button->grab().toImage(), unfocused);

    const std::string stopping = core::LoadString(core::IDS_STOPPING);
    ASSERT_EQ(static_cast<unsigned char>(stopping.back()), 0x81);  // U+0081 in UTF-8 ends in 0x81
    const QString caption = QString::fromStdString(stopping);
    EXPECT_EQ(CRoundButton2::DisplayCaption(caption), "Stopping...");
    EXPECT_EQ(CRoundButton2::DisplayCaption("a\tb\x7f"), "ab");
    button->setText(caption);
    EXPECT_EQ(button->text(), caption);  // the caption keeps its character
    const QImage drawn = button->grab().toImage();
    button->setText("Stopping...");
    EXPECT_EQ(button->grab().toImage(), drawn);
}

TEST(RoundButton, LargeButtonsUseTheFullEdgeAndTheCentreColourInside) {
    CRoundButtonStyle style;
    CRoundButton2 button;
    button.SetRoundStyle(&style);
    button.resize(100, 40);
    button.grab();
    EXPECT_EQ(button.CornerSize(), 11);
    const QImage& edge = style.GetEdgeBitmap();
    // The inside takes the circle's centre pixel of each state.
    for (int k = 0; k < ui::kButtonStates; ++k)
        EXPECT_EQ(button.StateBitmap().pixel(50, k * 40 + 20), edge.pixel(11, k * 23 + 11)) << k;
}

TEST(GradientStatic, FallbackPaints255BandsStoppingOneStepShortOfTheEnd) {
    ui::CGradientStatic label;
    label.SetCanGradientFill(false);
    label.SetStartColor(QColor(255, 0, 255));
    label.SetEndColor(QColor(0, 200, 100));
    label.resize(255, 12);
    const QImage image = label.grab().toImage();
    for (int i = 0; i < 255; ++i) {
        const QColor expected(static_cast<int>(255 + (0 - 255) * i / 255.0),
                              static_cast<int>(0 + (200 - 0) * i / 255.0),
                              static_cast<int>(255 + (100 - 255) * i / 255.0));
        ASSERT_EQ(image.pixelColor(i, 6), expected) << i;
    }
    EXPECT_NE(image.pixelColor(254, 6), QColor(0, 200, 100));
    // Vertical: the bands run down.
    label.SetVertical(true);
    label.resize(12, 255);
    const QImage vertical = label.grab().toImage();
    EXPECT_EQ(vertical.pixelColor(6, 0), QColor(255, 0, 255));
    EXPECT_EQ(vertical.pixelColor(6, 128), QColor(127, 100, 177));
}

TEST(GradientStatic, TextKeepsItsMarginOnTheLeftOrRight) {
    ui::CGradientStatic label;
    label.SetCanGradientFill(false);
    label.SetStartColor(Qt::white);
    label.SetEndColor(Qt::white);
    label.SetTextColor(Qt::black);
    label.setText("MMMM");
    label.resize(200, 20);
    auto inked = [&] {
        const QImage image = label.grab().toImage();
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) {
                    if (first < 0) first = x;
                    last = x;
                }
        return std::make_pair(first, last);
    };
    label.SetAlign(0);
    auto [left, unusedRight] = inked();
    EXPECT_GE(left, 10);
    EXPECT_LE(left, 13);
    label.SetAlign(7);
    auto [unusedLeft, right] = inked();
    EXPECT_LE(right, 200 - 10 - 1);
    EXPECT_GE(right, 200 - 10 - 4);
    label.SetAlign(1);
    auto [cl, cr] = inked();
    EXPECT_NEAR((cl + cr) / 2.0, 100, 3);
}

TEST(LinkStatic, BlueUnderlinedHandCursorAndOpensItsAddress) {
    std::vector<std::string> opened;
    ui::CLinkStatic::SetOpener([&](const std::string& address) { opened.push_back(address); });
    ui::CLinkStatic link;
    link.setText("https://example.org/salvik");
    QFont font;
    font.setPointSize(14);
    link.setFont(font);  // a font given later stays underlined
    link.resize(200, 20);
    link.show();
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/salvik"});
    ui::CLinkStatic::SetOpener(nullptr);
}

TEST(AboutBox, CaptionsTextsAndTheUpdateButtonThatLeavesItOpen) {
    std::vector<std::string> opened;
    ui::CLinkStatic::SetOpener([&](const std::string& address) { opened.push_back(address); });
    int checks = 0;
    ui::CAboutDlg::SetUpdateCheck([&](QWidget*) { ++checks; });
    ui::CAboutDlg about;
    about.show();
    EXPECT_EQ(about.windowTitle(), "Version Info");
    EXPECT_EQ(about.Button()->text(), "Update Check");
    EXPECT_EQ(about.VersionText()->text(), "Salvik  v 2.4.7");
    EXPECT_EQ(about.VersionText()->StartColor(), QColor(255, 0, 255));
    EXPECT_EQ(about.VersionText()->TextColor(), QColor(0, 0, 0));
    EXPECT_EQ(about.VersionText()->Align(), 0);
    EXPECT_EQ(about.Note()->text().toStdString(), core::LoadString(core::IDS_ABOUT_TEXT));
    EXPECT_EQ(about.Note()->text(), "FAT12, FAT16, FAT32, exFAT and NTFS");
    // The link is the build's home page, and absent when the build names none.
    EXPECT_EQ(about.Link()->text(), ui::CAboutDlg::HomepageUrl());
    EXPECT_EQ(about.Link()->isVisible(), !ui::CAboutDlg::HomepageUrl().isEmpty());
    EXPECT_TRUE(about.Description()->text().startsWith("Quickly undelete and recover"));
    EXPECT_TRUE(about.Description()->text().endsWith("FAT12, FAT16, FAT32, exFAT and NTFS are supported."));
    for (QWidget* w : {static_cast<QWidget*>(about.Note()), static_cast<QWidget*>(about.VersionText()),
                       static_cast<QWidget*>(about.Description())}) {
        EXPECT_EQ(w->font().pixelSize(), 12);
        EXPECT_EQ(w->font().weight(), QFont::DemiBold);
    }
    EXPECT_FALSE(about.IconStatic()->pixmap().isNull());
    // The note shows whole, inside the box.
    EXPECT_LE(about.Note()->fontMetrics().horizontalAdvance(about.Note()->text()), about.Note()->width());
    EXPECT_LE(about.Note()->geometry().right(), about.width());

    // The version line: magenta at the left fading to the button colour.
    const QImage version = about.VersionText()->grab().toImage();
    const QColor left = version.pixelColor(0, version.height() - 1);
    EXPECT_GT(left.red(), 230);
    EXPECT_LT(left.green(), 30);
    EXPECT_GT(left.blue(), 230);

    QTest::mouseClick(about.Button(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(about.isVisible());
    QTest::keyClick(&about, Qt::Key_Return);  // Enter presses the same button
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(about.isVisible());
    if (about.Link()->isVisible()) {
        QTest::mouseClick(about.Link(), Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_TRUE(about.isVisible());
    }
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
    // Close closes it too, and is not the button Enter presses.
    about.show();
    EXPECT_FALSE(about.CloseButton()->isDefault());
    EXPECT_EQ(about.CloseButton()->text(), "Close");
    QTest::mouseClick(about.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    ui::CAboutDlg::SetUpdateCheck(nullptr);
    ui::CLinkStatic::SetOpener(nullptr);
}

struct BusyCase {
    int mode;
    UINT text;
};
class BusyWindow : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyWindow, ShowsItsTextIgnoresEnterEscAndCloseAndGoesAway) {
    QPointer<ui::CLoadMFTDlg> busy = new ui::CLoadMFTDlg(GetParam().mode);
    busy->ShowCentred();
    EXPECT_EQ(busy->windowTitle(), "Please wait...");
    EXPECT_EQ(busy->BusyText().toStdString(), core::LoadString(GetParam().text));
    EXPECT_FALSE(busy->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::keyClick(busy.data(), Qt::Key_Escape);
    QTest::keyClick(busy.data(), Qt::Key_Return);
    busy->close();
    EXPECT_TRUE(busy->isVisible());
    busy->Destroy();
    EXPECT_FALSE(busy->isVisible());
    ASSERT_TRUE(uitest::WaitUntil([&] { return busy.isNull(); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Modes, BusyWindow,
                         ::testing::Values(BusyCase{1, core::IDS_LOADING_MFT}, BusyCase{2, core::IDS_WIPING}));

}  // namespace
