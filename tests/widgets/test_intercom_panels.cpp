// The intercom control and directory panels on their staged forms (the caller field comes from
// the Designer plug-in): members and their blinking icons, the call phases' buttons, the directory's
// order, letter case and busy rows, a picture of both, and a missing form ending the process.
#include "widgets/blinktimer.h"
#include "widgets/colorlineedit.h"
#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"

#include "MissingForm.h"
#include "LogCapture.h"
#include "PanelForms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage resourceImage(const char* name)
{
    return iconImage(QIcon(QString::fromLatin1(name)));
}

QListWidget* listOf(QWidget* panel)
{
    return panel->findChild<QListWidget*>(QStringLiteral("userList"));
}

QPushButton* buttonOf(QWidget* panel, const char* name)
{
    return panel->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The texts and the states in Qt::UserRole of the list, in list order.
QStringList rowsOf(QWidget* panel)
{
    QStringList rows;
    QListWidget* list = listOf(panel);
    for (int row = 0; row < list->count(); ++row)
        rows << QStringLiteral("%1:%2").arg(list->item(row)->text()).arg(list->item(row)->data(Qt::UserRole).toInt());
    return rows;
}

// One tick of the shared blink timer, handled at once by every widget that follows it.
void tick()
{
    QMetaObject::invokeMethod(BlinkTimer::getInstance(), "timeout", Qt::DirectConnection);
}

void clickRow(QWidget* panel, int row)
{
    QListWidget* list = listOf(panel);
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace

TEST(IntercomControl, MembersStatesAndButtons)
{
    PanelForms::stage();
    const auto installation = PanelForms::installation();
    IntercomControl panel;
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Interkommunikation"));
    auto* leader = panel.findChild<ColorLineEdit*>(QStringLiteral("leader"));
    ASSERT_NE(leader, nullptr) << "the caller field comes from the plug-in";
    QPushButton* dial = buttonOf(&panel, "dialButton");
    QPushButton* hangup = buttonOf(&panel, "hangupButton");
    ASSERT_TRUE(dial && hangup);
    QSignalSpy dialled(&panel, &IntercomControl::dialClicked);
    QSignalSpy hungUp(&panel, &IntercomControl::hangupClicked);

    // Add, remove; two names differing in case are two members.
    EXPECT_TRUE(panel.addRemoveUser(QStringLiteral("anna")));
    EXPECT_TRUE(dial->isEnabled());
    EXPECT_TRUE(hangup->isEnabled());
    EXPECT_FALSE(panel.addRemoveUser(QStringLiteral("anna")));
    EXPECT_FALSE(dial->isEnabled());
    EXPECT_FALSE(hangup->isEnabled());
    EXPECT_TRUE(panel.addRemoveUser(QStringLiteral("anna")));
    EXPECT_TRUE(panel.addRemoveUser(QStringLiteral("Anna")));
    EXPECT_EQ(panel.getConferenceMembers(), QStringList({ "anna", "Anna" }));

    // States 0, 1, 2, 3 → 2, 1, 2, 2 on dialling out.
    ASSERT_TRUE(panel.addRemoveUser(QStringLiteral("bert")));
    ASSERT_TRUE(panel.addRemoveUser(QStringLiteral("carl")));
    panel.onDialOut(); // all four invited
    panel.invitationAccepted(QStringLiteral("Anna"));
    panel.invitationAccepted(QStringLiteral("nobody"));
    tick(); // invited → blank: anna, bert, carl 3
    QListWidget* list = listOf(&panel);
    list->item(0)->setData(Qt::UserRole, 0);
    list->item(1)->setData(Qt::UserRole, 1);
    list->item(2)->setData(Qt::UserRole, 2);
    list->item(3)->setData(Qt::UserRole, 3);
    panel.onDialOut();
    EXPECT_EQ(rowsOf(&panel), QStringList({ "anna:2", "Anna:1", "bert:2", "carl:2" }));

    // Two ticks swap the icons of waiting members; accepted ones keep theirs.
    const QImage empty = resourceImage(":/empty.png");
    const QImage checked = resourceImage(":/checked.png");
    const QImage invited = resourceImage(":/ycheckmark.png");
    EXPECT_NE(empty, checked);
    EXPECT_NE(empty, invited);
    EXPECT_NE(checked, invited);
    EXPECT_NE(resourceImage(":/cross.png"), invited);
    EXPECT_EQ(iconImage(list->item(0)->icon()), invited);
    tick();
    EXPECT_EQ(iconImage(list->item(0)->icon()), empty);
    EXPECT_EQ(iconImage(list->item(1)->icon()), checked);
    tick();
    EXPECT_EQ(iconImage(list->item(0)->icon()), invited);
    EXPECT_EQ(iconImage(list->item(1)->icon()), checked);
    EXPECT_EQ(rowsOf(&panel), QStringList({ "anna:2", "Anna:1", "bert:2", "carl:2" }));

    // A new participant has no state data and counts as unconnected.
    panel.onNewParticipant(QStringLiteral("dora"));
    EXPECT_EQ(panel.getUnconnectedConferenceMembers(), QStringList({ "dora" }));
    EXPECT_EQ(panel.getNumConferenceMembers(), 5);

    // Presence: "idle" removes a listed member; a disabled panel changes nothing.
    EXPECT_TRUE(panel.updateUser(QStringLiteral("bert"), QStringLiteral("busy")));
    EXPECT_FALSE(panel.updateUser(QStringLiteral("nobody"), QStringLiteral("idle")));
    EXPECT_FALSE(panel.updateUser(QString(), QStringLiteral("idle")));
    panel.setEnabled(false);
    EXPECT_FALSE(panel.updateUser(QStringLiteral("bert"), QStringLiteral("idle")));
    EXPECT_EQ(panel.getNumConferenceMembers(), 5);
    panel.setEnabled(true);
    EXPECT_FALSE(panel.updateUser(QStringLiteral("bert"), QStringLiteral("idle")));
    EXPECT_EQ(panel.getConferenceMembers(), QStringList({ "anna", "Anna", "carl", "dora" }));

    // The buttons report clicks.
    QTest::mouseClick(dial, Qt::LeftButton);
    QTest::mouseClick(hangup, Qt::LeftButton);
    EXPECT_EQ(dialled.count(), 1);
    EXPECT_EQ(hungUp.count(), 1);

    // Call phases.
    panel.cleanUp();
    EXPECT_EQ(panel.getNumConferenceMembers(), 0);
    EXPECT_EQ(dial->text(), QStringLiteral("Wählen"));
    EXPECT_FALSE(dial->isEnabled());
    EXPECT_EQ(hangup->text(), QStringLiteral("Auflegen"));
    EXPECT_FALSE(hangup->isEnabled());
    EXPECT_TRUE(leader->text().isEmpty());
    ASSERT_TRUE(panel.addRemoveUser(QStringLiteral("erik")));
    panel.onIncomingConnection();
    EXPECT_EQ(panel.getNumConferenceMembers(), 0);
    EXPECT_TRUE(leader->isBlinking());
    EXPECT_EQ(dial->text(), QStringLiteral("Annehmen"));
    EXPECT_TRUE(dial->isEnabled()) << "left as it was";
    EXPECT_EQ(hangup->text(), QStringLiteral("Ablehnen"));
    EXPECT_TRUE(hangup->isEnabled());
    panel.cleanUp();
    panel.onIncomingConnection();
    EXPECT_FALSE(dial->isEnabled()) << "left as it was";
    panel.onInvitation(QStringLiteral("fritz"));
    EXPECT_EQ(leader->text(), QStringLiteral("fritz"));
    EXPECT_TRUE(dial->isEnabled());
    panel.onConference();
    EXPECT_FALSE(leader->isBlinking());
    panel.onPrepareConference();
    EXPECT_EQ(dial->text(), QStringLiteral("Wählen"));
    EXPECT_FALSE(dial->isEnabled());
    EXPECT_EQ(hangup->text(), QStringLiteral("Auflegen"));

    // The default state: a disabled hang-up button emits nothing; the colour is yellow without a key.
    panel.cleanUp();
    panel.setBlinkColor(QColor(Qt::blue));
    hungUp.clear();
    panel.restoreDefaultState();
    EXPECT_EQ(hungUp.count(), 0);
    leader->blink(true);
    tick();
    const QColor first = leader->palette().color(QPalette::Base);
    tick();
    const QColor second = leader->palette().color(QPalette::Base);
    EXPECT_TRUE(first == QColor(QStringLiteral("#FFFF00")) || second == QColor(QStringLiteral("#FFFF00")))
        << qPrintable(first.name()) << " " << qPrintable(second.name());
    leader->blink(false);
    ASSERT_TRUE(panel.addRemoveUser(QStringLiteral("gina")));
    panel.restoreDefaultState();
    EXPECT_EQ(hungUp.count(), 1);

    // A language change sets the German texts again.
    panel.onIncomingConnection();
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&panel, &change);
    EXPECT_EQ(dial->text(), QStringLiteral("Wählen"));
    EXPECT_EQ(hangup->text(), QStringLiteral("Auflegen"));
    EXPECT_EQ(panel.findChild<QGroupBox*>(QStringLiteral("groupBox"))->title(), QStringLiteral("Interkommunikation"));
}

TEST(IntercomDirectory, OrderCaseAndBusyUsers)
{
    PanelForms::stage();
    const auto installation = PanelForms::installation();
    IntercomDirectory panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Telefonbuch"));
    QSignalSpy selected(&panel, &IntercomDirectory::userSelected);

    panel.addUser(QStringLiteral("zora"), QStringLiteral("idle"));
    panel.addUser(QStringLiteral("max"), QStringLiteral("talking"));
    panel.addUser(QString(), QStringLiteral("idle"));
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:1", "zora:0" }));
    QListWidget* list = listOf(&panel);
    EXPECT_EQ(iconImage(list->item(0)->icon()), resourceImage(":/cross.png"));
    EXPECT_EQ(iconImage(list->item(1)->icon()), resourceImage(":/empty.png"));

    // Letter case: addUser compares without it, updateUser and removeUser with it.
    panel.addUser(QStringLiteral("MAX"), QStringLiteral("idle"));
    panel.updateUser(QStringLiteral("Max"), QStringLiteral("idle"));
    panel.removeUser(QStringLiteral("ZORA"));
    panel.updateUser(QStringLiteral("otto"), QStringLiteral("idle"));
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:1", "zora:0" }));

    // A busy row is silent; unblocked, it reports.
    clickRow(&panel, 0);
    EXPECT_EQ(selected.count(), 0);
    panel.unblockUsers({ QStringLiteral("max") });
    clickRow(&panel, 0);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("max"));
    clickRow(&panel, 1);
    EXPECT_EQ(selected.count(), 2);

    // A name listed twice (by updateUser's exact spelling it cannot be added twice, so by hand) is
    // blocked twice; an empty dial-out changes nothing.
    list->addItem(QStringLiteral("zora"));
    list->item(2)->setData(Qt::UserRole, 0);
    panel.onDialOut({});
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:0", "zora:0", "zora:0" }));
    panel.blockUsers({ QStringLiteral("zora") });
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:0", "zora:1", "zora:1" }));
    panel.onDialOut({ QStringLiteral("max") });
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:1", "zora:1", "zora:1" }));
    panel.updateUser(QStringLiteral("zora"), QStringLiteral("idle"));
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:1", "zora:0", "zora:1" })) << "the first row only";
    panel.removeUser(QStringLiteral("zora"));
    EXPECT_EQ(rowsOf(&panel), QStringList({ "max:1", "zora:1" }));
    panel.cleanUp();
    EXPECT_EQ(list->count(), 0);
}

// Both panels side by side, as a picture for the record (intercom_panels.png in the working
// directory) and checked for the drawn icons.
TEST(IntercomPanels, Screenshot)
{
    PanelForms::stage();
    const auto installation = PanelForms::installation();
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* control = new IntercomControl(&window);
    auto* directory = new IntercomDirectory(&window);
    layout->addWidget(control);
    layout->addWidget(directory);
    control->addRemoveUser(QStringLiteral("Leitstelle 2"));
    control->addRemoveUser(QStringLiteral("Leitstelle 3"));
    control->onDialOut();
    control->invitationAccepted(QStringLiteral("Leitstelle 3"));
    directory->addUser(QStringLiteral("Leitstelle 2"), QStringLiteral("idle"));
    directory->addUser(QStringLiteral("Leitstelle 4"), QStringLiteral("talking"));
    window.resize(520, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.grab().toImage();
    EXPECT_TRUE(picture.save(QStringLiteral("intercom_panels.png")));

    // The yellow check mark, the green one and the red cross are on the screen.
    int yellow = 0, green = 0, red = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            yellow += c.red() > 200 && c.green() > 160 && c.blue() < 60;
            green += c.red() < 60 && c.green() > 120 && c.blue() < 90;
            red += c.red() > 170 && c.green() < 60 && c.blue() < 60;
        }
    }
    EXPECT_GT(yellow, 10);
    EXPECT_GT(green, 10);
    EXPECT_GT(red, 10);
}

// A panel whose form is missing ends the process with exit code 1 after naming the file.
TEST(IntercomPanels, AMissingFormEndsTheProcess)
{
    if (const char* which = std::getenv("ZOL_MISSING_FORM_PANEL")) {
        PanelForms::stage();
        const QString form = QString::fromLatin1(which);
        const auto installation = PanelForms::installation(form);
        if (form == QLatin1String("intercomcontrol.ui"))
            IntercomControl panel;
        else
            IntercomDirectory panel;
        std::_Exit(0); // not reached while the form is missing
    }
    for (const char* form : { "intercomcontrol.ui", "intercomdirectory.ui" }) {
        expectExitWithoutForm(QStringLiteral("IntercomPanels.AMissingFormEndsTheProcess"),
            QStringLiteral("ZOL_MISSING_FORM_PANEL"), QString::fromLatin1(form));
    }
}
