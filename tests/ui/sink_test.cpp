// Message boxes of the window: shown on the window thread from any thread, the
// calling worker waiting for the answer; closing answers for the user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <future>
#include <thread>

#include "ui/guibridge.h"
#include "ui/qtmessagesink.h"
#include "uisupport.h"

namespace {

using ui::QtMessageSink;

struct StyleCase {
    UINT type;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int fallback;
};

TEST(MessageSink, StyleBitsGiveIconButtonsAndTheAnswerOfAnUnshownBox) {
    const StyleCase cases[] = {
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
        {MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
        {MB_OKCANCEL | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, IDNO},
        {MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(QtMessageSink::IconOf(c.type), c.icon);
        EXPECT_EQ(QtMessageSink::ButtonsOf(c.type), c.buttons);
        EXPECT_EQ(QtMessageSink::FallbackOf(c.type), c.fallback);
    }
    EXPECT_EQ(QtMessageSink::AnswerOf(QMessageBox::Ok), IDOK);
    EXPECT_EQ(QtMessageSink::AnswerOf(QMessageBox::Cancel), IDCANCEL);
    EXPECT_EQ(QtMessageSink::AnswerOf(QMessageBox::Yes), IDYES);
    EXPECT_EQ(QtMessageSink::AnswerOf(QMessageBox::No), IDNO);
}

// Presses `button` of the next message box that appears.
void PressWhenShown(QMessageBox::StandardButton button, QString* title, QString* text, bool* topmost) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *title = box->windowTitle();
        *text = box->text();
        *topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start(5);
}

TEST(MessageSink, AWorkerWaitsForTheAnswerGivenOnTheWindowThread) {
    ui::GuiBridge::Instance().Reopen();
    QtMessageSink sink;
    QString title, text;
    bool topmost = false;
    PressWhenShown(QMessageBox::Ok, &title, &text, &topmost);
    auto answer = std::async(std::launch::async, [&] {
        return sink.ShowMessage("Start Deep Scan now?", "Salvik", MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
    });
    ASSERT_TRUE(uitest::WaitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), IDOK);
    EXPECT_EQ(title, "Salvik");
    EXPECT_EQ(text, "Start Deep Scan now?");
    EXPECT_TRUE(topmost);
}

TEST(MessageSink, TheWindowThreadShowsItsOwnBoxAtOnce) {
    ui::GuiBridge::Instance().Reopen();
    QtMessageSink sink;
    QString title, text;
    bool topmost = true;
    PressWhenShown(QMessageBox::No, &title, &text, &topmost);
    EXPECT_EQ(sink.ShowMessage("Overwrite?", "Salvik", MB_YESNO), IDNO);
    EXPECT_EQ(text, "Overwrite?");
    EXPECT_FALSE(topmost);
}

TEST(MessageSink, ClosingAnswersAWaitingWorkerAndEveryLaterBox) {
    ui::GuiBridge::Instance().Reopen();
    QtMessageSink sink;
    std::atomic<bool> started{false};
    auto answer = std::async(std::launch::async, [&] {
        started = true;
        return sink.ShowMessage("Proceed?", "Salvik", MB_OKCANCEL);
    });
    // The box is posted but the window thread has not run it yet.
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui::GuiBridge::Instance().CancelAll();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), IDCANCEL);
    auto later = std::async(std::launch::async, [&] { return sink.ShowMessage("Again?", "Salvik", MB_YESNO); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(later.get(), IDNO);
    // The posted box never shows once its caller has its answer.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ui::GuiBridge::Instance().Reopen();
}

TEST(MessageSink, EnterPressesTheDefaultButtonTheStyleBitsName) {
    ui::GuiBridge::Instance().Reopen();
    struct Case {
        UINT type;
        QMessageBox::StandardButton button;
        int answer;
    };
    const Case cases[] = {
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, QMessageBox::Cancel, IDCANCEL},
        {MB_YESNO, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, QMessageBox::No, IDNO},
        {MB_OK | MB_DEFBUTTON2, QMessageBox::Ok, IDOK},
    };
    QtMessageSink sink;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(QtMessageSink::DefaultOf(c.type), c.button);
        // Enter on the shown box: the answer is the default button's.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            timer->stop();
            timer->deleteLater();
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer->start(5);
        EXPECT_EQ(sink.ShowMessage("Wipe?", "Salvik", c.type), c.answer);
    }
}

}  // namespace
