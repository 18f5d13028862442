// The volume popup over a parent widget, with its form from the staged tree: the bottom strip,
// reset, the value label, focus partners and the hide report; and what it offers without its form
// or with a form that lacks a control.
#include "shell/VolumeControl.h"

#include "LogCapture.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace {

class VolumeControlTest : public testing::Test
{
protected:
    void SetUp() override { PanelForms::stage(); }

    // A window with a view at its origin (the popup's parent) and another focusable widget.
    void build(const QString& leaveOut = QString())
    {
        m_installation = PanelForms::installation(leaveOut);
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 360);
        m_view = new QWidget(m_window.get());
        m_view->setGeometry(0, 0, 400, 300);
        m_other = new QLineEdit(m_window.get());
        m_other->setGeometry(0, 320, 200, 30);
        m_partner = new QPushButton(QStringLiteral("partner"), m_window.get());
        m_partner->setGeometry(220, 320, 100, 30);
        m_popup = new VolumeControl(m_view);
        // Shown, so that resizes reach the popup as they come.
        m_window->show();
    }

    bool activate()
    {
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        return QTest::qWaitForWindowActive(m_window.get());
    }

    std::unique_ptr<TestInstallation> m_installation;
    std::unique_ptr<QWidget> m_window;
    QWidget* m_view = nullptr;
    QLineEdit* m_other = nullptr;
    QPushButton* m_partner = nullptr;
    VolumeControl* m_popup = nullptr;
};

TEST_F(VolumeControlTest, GluedToTheBottomOfItsParent)
{
    build();
    ASSERT_TRUE(m_popup->isComplete());
    EXPECT_TRUE(m_popup->autoFillBackground());
    const int height = m_popup->sizeHint().height();
    ASSERT_GT(height, 10);
    EXPECT_EQ(m_popup->geometry(), QRect(0, 300 - height, 400, height));
    m_view->resize(640, 480);
    EXPECT_EQ(m_popup->geometry(), QRect(0, 480 - height, 640, height));
    // The parent's own place counts as well: the popup stays inside a parent at the origin only.
    m_view->move(10, 20);
    m_view->resize(300, 200);
    EXPECT_EQ(m_popup->geometry(), QRect(10, 20 + 200 - height, 300, height));
}

TEST_F(VolumeControlTest, ResetAndValueLabel)
{
    build();
    QSlider* slider = m_popup->volumeSlider();
    slider->setValue(-17);
    EXPECT_EQ(m_popup->volumeValueLabel()->text(), QStringLiteral("-17"));
    m_popup->resetButton()->click();
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(m_popup->volumeValueLabel()->text(), QStringLiteral("0"));
    m_popup->setDefaultVolume(6);
    m_popup->snapToDefaultVolume();
    EXPECT_EQ(slider->value(), 6);
    EXPECT_EQ(m_popup->volumeValueLabel()->text(), QStringLiteral("6"));
}

TEST_F(VolumeControlTest, HidesWhenTheFocusGoesElsewhere)
{
    build();
    m_popup->setFocusWidgets({ m_partner });
    ASSERT_TRUE(activate());
    QSignalSpy hidden(m_popup, &VolumeControl::gotHidden);
    m_popup->show();
    m_popup->grabFocus();
    EXPECT_EQ(QApplication::focusWidget(), m_popup->muteButton());

    // Its own controls and the partner keep it open.
    QTest::keyClick(m_popup->muteButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_popup->volumeSlider());
    m_popup->resetButton()->setFocus();
    m_partner->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), m_partner);
    EXPECT_TRUE(m_popup->isVisible());
    EXPECT_EQ(hidden.count(), 0);

    // Any other widget closes it, reported once.
    m_other->setFocus();
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_EQ(hidden.count(), 1);
    m_partner->setFocus();
    EXPECT_EQ(hidden.count(), 1);

    // The focus leaving the application closes it too.
    m_popup->show();
    m_popup->grabFocus();
    m_popup->muteButton()->clearFocus();
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_EQ(hidden.count(), 2);

    // A hide the window system made (minimising) is no report; one the program made is.
    QHideEvent systemHide;
    QSpontaneKeyEvent::setSpontaneous(&systemHide);
    qApp->notify(m_popup, &systemHide); // sendEvent would clear the flag
    EXPECT_EQ(hidden.count(), 2);
    QHideEvent programHide;
    QApplication::sendEvent(m_popup, &programHide);
    EXPECT_EQ(hidden.count(), 3);
}

TEST_F(VolumeControlTest, WithoutItsFormNothingIsOffered)
{
    LogCapture log;
    build(QStringLiteral("volumecontrol.ui"));
    EXPECT_FALSE(m_popup->isComplete());
    EXPECT_EQ(m_popup->muteButton(), nullptr);
    EXPECT_EQ(m_popup->volumeSlider(), nullptr);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("/data/ui/volumecontrol.ui: ")));
    // Nothing to act on, nothing breaks.
    m_popup->snapToDefaultVolume();
    m_popup->grabFocus();
    m_popup->show();
    m_other->setFocus();
    m_view->resize(200, 100);
    EXPECT_EQ(m_popup->geometry().width(), 200);
}

TEST_F(VolumeControlTest, AFormWithoutAControlIsNotComplete)
{
    build(QStringLiteral("-"));
    m_window.reset();
    ASSERT_TRUE(PanelForms::editForm(*m_installation, QStringLiteral("volumecontrol.ui"), "name=\"resetButton\"",
        "name=\"otherButton\""));
    LogCapture log;
    m_window = std::make_unique<QWidget>();
    m_view = new QWidget(m_window.get());
    m_popup = new VolumeControl(m_view);
    EXPECT_FALSE(m_popup->isComplete());
    EXPECT_EQ(m_popup->resetButton(), nullptr);
    ASSERT_NE(m_popup->volumeSlider(), nullptr);
    const QStringList critical = log.messages(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1);
    EXPECT_TRUE(critical.front().endsWith(
        QStringLiteral("VolumeControl: the form has no QPushButton named \"resetButton\"")))
        << qPrintable(critical.front());
    m_popup->volumeSlider()->setValue(-3);
    EXPECT_EQ(m_popup->volumeValueLabel()->text(), QStringLiteral("-3"));
    m_popup->snapToDefaultVolume();
    EXPECT_EQ(m_popup->volumeSlider()->value(), 0);
}

} // namespace
