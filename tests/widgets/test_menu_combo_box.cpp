// The announcement group menu: the menu built from a profile of groups, the single item's display
// names through the stream mapping, what each entry reports, the action data's metatype, rebuilding
// on a mapping change, swap, deleting the profile, entries that name no item, and the plain item's
// label drawn like a menu entry.
#include "widgets/channeltypes.h"
#include "widgets/menucombobox.h"
#include "widgets/menulabel.h"
#include "widgets/streammapping.h"

#include "AnnouncementFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QStyleFactory>
#include <QTest>
#include <QWidgetAction>

#include <memory>

namespace {

using AnnouncementFixtures::channel;

// Group A with one entry, B with its own channel and two sub-channels, C whose name ends in a line
// break.
QList<AnnouncementGroup> profileGroups()
{
    AnnouncementGroup a { channel("A"), { channel("a1") } };
    AnnouncementGroup b { channel("Gruppe Bravo", 6), { channel("bravo"), channel("b2"), channel("b3", 5) } };
    AnnouncementGroup c { channel("Charlie\n"), { channel("charlie"), channel("c2") } };
    return { a, b, c };
}

ChannelState selecting(int group, int channelIndex)
{
    return AnnouncementFixtures::state(group, channelIndex, 1);
}

struct MenuReports
{
    explicit MenuReports(MenuComboBox* menu)
    {
        QObject::connect(menu, &MenuComboBox::groupSelected, [this](QString group, QStringList subChannels) {
            events << QStringLiteral("group %1 [%2]").arg(group, subChannels.join(QLatin1Char(',')));
        });
        QObject::connect(menu, &MenuComboBox::channelSelected,
            [this](QString name) { events << QStringLiteral("channel %1").arg(name); });
    }
    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }

    QStringList events;
};

// The texts of the menu's actions, separators as "-", submenus as "menu <title>", plain items as
// their label's text.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            texts << QStringLiteral("-");
        else if (action->menu())
            texts << QStringLiteral("menu ") + action->menu()->title();
        else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action))
            texts << QStringLiteral("label ") + qobject_cast<MenuLabel*>(widgetAction->defaultWidget())->text();
        else
            texts << action->text();
    }
    return texts;
}

QAction* actionOf(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// The example profile: the menu's structure, the item's display name for each selection, the
// reports, the action data's metatype, choosing actions, the mapping's changes and its absence.
TEST(MenuComboBox, BuildsTheMenuAndReportsTheChoice)
{
    StreamMapping mapping;
    mapping.defineMapping({ { "a1", "Alpha Eins\n" }, { "b2", "Bravo Zwei" }, { "b3", "Bravo Drei" }, { "c2", "Charlie 2" } });
    MenuComboBox box;
    box.setStreamMapping(&mapping);
    MenuReports reports(&box);
    EXPECT_EQ(box.count(), 0) << "a new box has no item";
    EXPECT_EQ(box.currentChannelOrGroup(), QString());

    box.setProfile(profileGroups(), selecting(1, 2));
    EXPECT_EQ(reports.take(), QStringList({ "channel b3" }));
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box.itemText(0), QStringLiteral("Bravo\n Drei"));
    EXPECT_EQ(box.currentText(), QStringLiteral("Bravo\n Drei"));
    EXPECT_EQ(box.currentChannelOrGroup(), QStringLiteral("b3"));
    EXPECT_EQ(box.index(), MenuComboBox::ChannelIndex(1, 2));
    EXPECT_EQ(actionTexts(box.menu()),
        QStringList({ "label Alpha Eins", "-", "menu Gruppe Bravo", "-", "menu Charlie", "-" }));
    ASSERT_EQ(box.submenus().size(), 2);
    EXPECT_EQ(actionTexts(box.submenus().at(0)), QStringList({ "Gruppe Bravo", "Bravo Zwei", "Bravo Drei" }));
    EXPECT_EQ(actionTexts(box.submenus().at(1)), QStringList({ "Charlie\n", "Charlie 2" }));
    EXPECT_EQ(box.submenus().at(0)->font().pointSize(), box.font().pointSize());
    EXPECT_TRUE(box.submenus().at(0)->font().resolve() & QFont::SizeResolved) << "the point size is explicit";

    // The data of the actions is the metatype "MenuComboBox::ChannelIndex", convertible as a pair.
    const int type = QMetaType::type("MenuComboBox::ChannelIndex");
    EXPECT_NE(type, int(QMetaType::UnknownType));
    const QVariant data = box.submenus().at(0)->actions().at(2)->data();
    EXPECT_EQ(data.userType(), type);
    EXPECT_EQ(data.value<MenuComboBox::ChannelIndex>(), MenuComboBox::ChannelIndex(1, 2));
    EXPECT_TRUE(QMetaType::hasRegisteredConverterFunction(type, qMetaTypeId<QtMetaTypePrivate::QPairVariantInterfaceImpl>()))
        << "Qt's pair conversion";
    const auto pair = data.value<QtMetaTypePrivate::QPairVariantInterfaceImpl>();
    const QtMetaTypePrivate::VariantData second = pair.second();
    EXPECT_EQ(QVariant(second.metaTypeId, second.data, second.flags).toInt(), 2);

    box.setProfile(profileGroups(), selecting(1, 0));
    EXPECT_EQ(reports.take(), QStringList({ "group Gruppe Bravo [b2,b3]" }));
    EXPECT_EQ(box.currentText(), QStringLiteral("Gruppe\n Bravo"));
    EXPECT_EQ(box.currentChannelOrGroup(), QStringLiteral("bravo")) << "a whole group: its own channel";
    EXPECT_TRUE(box.isGroup(box.index()));
    EXPECT_FALSE(box.isGroup(MenuComboBox::ChannelIndex(0, 0))) << "one entry is a plain item";

    // The operator's choices, through the actions as the menu triggers them.
    const struct
    {
        QMenu* menu;
        QString text;
        const char* report;
        MenuComboBox::ChannelIndex index;
        const char* shown;
    } choices[] = {
        { box.submenus().at(0), "Bravo Zwei", "channel b2", { 1, 1 }, "Bravo Zwei" },
        { box.submenus().at(1), "Charlie\n", "group Charlie\n [c2]", { 2, 0 }, "Charlie\n" },
        { box.submenus().at(1), "Charlie 2", "channel c2", { 2, 1 }, "Charlie 2" },
    };
    MenuComboBox::ChannelIndex before = box.index();
    for (const auto& c : choices) {
        QAction* action = actionOf(c.menu, c.text);
        ASSERT_NE(action, nullptr) << qPrintable(c.text);
        action->trigger();
        EXPECT_EQ(reports.take(), QStringList({ QString::fromUtf8(c.report) }));
        EXPECT_EQ(box.index(), c.index) << c.report;
        EXPECT_EQ(box.previousIndex(), before) << c.report;
        EXPECT_EQ(box.currentText(), QString::fromUtf8(c.shown)) << c.report;
        before = c.index;
    }
    QAction* plain = box.menu()->actions().at(0);
    plain->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "channel a1" }));
    EXPECT_EQ(box.currentText(), QStringLiteral("Alpha Eins\n")) << "the item keeps the mapped name";

    // Data that is no ChannelIndex selects (0, 0).
    box.setProfile(profileGroups(), selecting(2, 1));
    reports.take();
    QAction* foreign = box.submenus().at(1)->addAction(QStringLiteral("fremd"));
    foreign->setData(QStringLiteral("1,1"));
    foreign->trigger();
    EXPECT_EQ(reports.take(), QStringList({ "channel a1" }));
    EXPECT_EQ(box.index(), MenuComboBox::ChannelIndex(0, 0));

    // A mapping change rebuilds the menu and reports the current entry again.
    box.setProfile(profileGroups(), selecting(1, 2));
    reports.take();
    mapping.defineMapping({ { "b3", "Bravo Drei Neu" }, { "b2", "Bravo 2" } });
    EXPECT_EQ(reports.take(), QStringList({ "channel b3" }));
    EXPECT_EQ(box.currentText(), QStringLiteral("Bravo\n Drei Neu"));
    EXPECT_EQ(actionTexts(box.submenus().at(0)), QStringList({ "Gruppe Bravo", "Bravo 2", "Bravo Drei Neu" }));
    EXPECT_EQ(box.previousIndex(), MenuComboBox::ChannelIndex(1, 2));

    // Another mapping: the old one is no longer followed; without any the configured names show.
    StreamMapping other;
    box.setStreamMapping(&other);
    mapping.clear();
    EXPECT_EQ(reports.take(), QStringList());
    box.setStreamMapping(nullptr);
    other.defineMapping({ { "b3", "x" } });
    EXPECT_EQ(reports.take(), QStringList());
    box.setProfile(profileGroups(), selecting(1, 2));
    EXPECT_EQ(reports.take(), QStringList({ "channel b3" }));
    EXPECT_EQ(box.currentText(), QStringLiteral("b3"));
    EXPECT_EQ(actionTexts(box.menu()).at(0), QStringLiteral("label a1"));

    ASSERT_NE(box.findGroup(QStringLiteral("Gruppe Bravo")), nullptr);
    EXPECT_EQ(box.findGroup(QStringLiteral("Gruppe Bravo"))->channels.size(), 3);
    EXPECT_EQ(box.findGroup(QStringLiteral("A")), nullptr) << "a group of one entry is no group";
    EXPECT_EQ(box.findGroup(QStringLiteral("gruppe bravo")), nullptr);

    // Deleting the profile leaves the one empty item and reports an empty channel.
    box.deleteProfile();
    EXPECT_EQ(reports.take(), QStringList({ "channel " }));
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.currentText(), QString());
    EXPECT_EQ(box.currentChannelOrGroup(), QString());
    EXPECT_TRUE(box.menu()->actions().isEmpty());
    EXPECT_EQ(box.index(), MenuComboBox::ChannelIndex(0, 0));
    EXPECT_EQ(box.previousIndex(), MenuComboBox::ChannelIndex(0, 0));
    mapping.clear();
    EXPECT_EQ(reports.take(), QStringList()) << "no groups: a mapping change reports nothing";
}

// An entry that names no item selects (0, 0) when that names a channel, else an empty channel; a
// warning either way.
TEST(MenuComboBox, EntriesThatNameNoItem)
{
    MenuComboBox box;
    MenuReports reports(&box);
    const struct
    {
        int group;
        int channel;
        bool emptyFirstGroup;
        const char* report;
    } cases[] = {
        { 7, 0, false, "channel a1" },
        { 1, 3, false, "channel a1" },
        { 0, 1, false, "channel a1" },
        { -1, 0, false, "channel a1" },
        { 7, 0, true, "channel " },
        { 0, 0, true, "channel " },
        { 1, 1, true, "channel b2" },
    };
    for (const auto& c : cases) {
        QList<AnnouncementGroup> groups = profileGroups();
        if (c.emptyFirstGroup)
            groups[0].channels.clear();
        LogCapture log;
        box.setProfile(groups, selecting(c.group, c.channel));
        EXPECT_EQ(reports.take(), QStringList({ QString::fromUtf8(c.report) })) << c.group << "," << c.channel;
        const bool named = QString::fromUtf8(c.report) == QLatin1String("channel b2");
        EXPECT_EQ(log.messages(QtWarningMsg).size(), named ? 0 : 1) << c.group << "," << c.channel;
        EXPECT_EQ(box.count(), 1);
        if (!named) {
            EXPECT_EQ(box.index(), MenuComboBox::ChannelIndex(0, 0));
            EXPECT_EQ(box.currentChannelOrGroup(), c.emptyFirstGroup ? QString() : QStringLiteral("a1"));
        }
    }
}

// swap: colours, enabled state and item index change places, this box shows the other's previous
// entry, and nothing is reported.
TEST(MenuComboBox, SwapShowsTheOthersPreviousEntrySilently)
{
    StreamMapping mapping;
    mapping.defineMapping({ { "b2", "Bravo Zwei" } });
    MenuComboBox first;
    MenuComboBox second;
    for (MenuComboBox* box : { &first, &second })
        box->setStreamMapping(&mapping);
    first.setProfile(profileGroups(), selecting(0, 0));
    second.setProfile(profileGroups(), selecting(1, 1));
    second.setProfile(profileGroups(), selecting(2, 1));
    first.setTrafficColor(Qt::yellow);
    first.setTrafficColor();
    second.setEnabled(false);
    MenuReports firstReports(&first);
    MenuReports secondReports(&second);

    first.swap(second);
    EXPECT_EQ(firstReports.take(), QStringList());
    EXPECT_EQ(secondReports.take(), QStringList());
    EXPECT_EQ(first.index(), MenuComboBox::ChannelIndex(1, 1)) << "the other's previous entry";
    EXPECT_EQ(first.previousIndex(), MenuComboBox::ChannelIndex(0, 0));
    EXPECT_EQ(first.currentText(), QStringLiteral("Bravo Zwei"));
    EXPECT_EQ(first.currentChannelOrGroup(), QStringLiteral("b2"));
    EXPECT_EQ(second.index(), MenuComboBox::ChannelIndex(2, 1)) << "the other box keeps its entry";
    EXPECT_FALSE(first.isEnabled());
    EXPECT_TRUE(second.isEnabled());
    second.setTrafficColor();
    EXPECT_EQ(second.overlay()->palette().color(QPalette::Active, QPalette::Base), QColor(Qt::yellow));
}

// The plain item's label is painted as a menu entry, highlighted while the mouse is over it; the
// menus can be painted yellow; the popup opens just below the box.
TEST(MenuComboBox, LabelsPopupAndColours)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    MenuLabel label(QStringLiteral("Alpha"));
    label.resize(120, 30);
    const QImage plain = label.grab().toImage();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    EXPECT_TRUE(label.isHovered());
    const QImage hovered = label.grab().toImage();
    EXPECT_NE(plain, hovered) << "the hovered label is drawn selected";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_FALSE(label.isHovered());
    EXPECT_EQ(label.grab().toImage(), plain);

    MenuComboBox box;
    box.setProfile(profileGroups(), selecting(0, 0));
    box.setColor();
    for (QMenu* menu : QList<QMenu*>({ box.menu(), box.submenus().at(0), box.submenus().at(1) })) {
        EXPECT_EQ(menu->palette().color(QPalette::Active, QPalette::Window), QColor(255, 255, 0));
        EXPECT_EQ(menu->palette().color(QPalette::Active, QPalette::Button), QColor(255, 255, 0));
    }
    auto* item = qobject_cast<MenuLabel*>(qobject_cast<QWidgetAction*>(box.menu()->actions().at(0))->defaultWidget());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->indent(), 20);
    EXPECT_EQ(item->margin(), 5);

    box.resize(200, 40);
    box.move(30, 50);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.showPopup();
    EXPECT_TRUE(box.menu()->isVisible());
    EXPECT_EQ(box.menu()->pos(), box.mapToGlobal(QPoint(0, box.height() + 1)));
    box.menu()->hide();
}
