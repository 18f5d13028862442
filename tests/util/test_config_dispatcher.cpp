/*
 * Checks how changes in the static configuration tree, or direct calls of the dispatcher's emit
 * functions, arrive as signals at ConfigKey objects, without any server or client start. A key is
 * registered under its path from construction to destruction and hears of values below that path,
 * named relative to it; keys deeper in the tree hear first. Tree and registrations are shared by
 * the whole process, so the fixture empties the tree around each test and the tests keep their
 * keys in local scope. The recorder turns signals into lines of key path, value name, value and
 * change type, which the tests compare as text.
 */
#include "ConfigKey.h"
#include "ConfigKeyRecorder.h"
#include "ConfigKeySignalDispatcher.h"
#include "ConfigTreeNode.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// Empty parts are kept: "a//b" gives three elements, the middle one empty, and "" gives one empty
// element, not an empty list.
QStringList P(const char* path)
{
    return QString::fromUtf8(path).split(QLatin1Char('/'));
}

using Recorder = ConfigKeyRecorder;

class ConfigDispatcherTest : public ::testing::Test
{
protected:
    // A value left over from another test would make a first setValue() report a change where
    // VALUE_NEW is expected.
    void SetUp() override { ConfigTreeNode::getRootNode()->clear(); }
    void TearDown() override { ConfigTreeNode::getRootNode()->clear(); }
};

TEST_F(ConfigDispatcherTest, ChangeTypeIsRegisteredAtLoad)
{
    // The lookup by name has to come first: it finds only what is already registered, while
    // qMetaTypeId() below may register the type itself.
    const int id = QMetaType::type("ConfigKey::VALUE_CHANGE_TYPE");
    EXPECT_NE(id, int(QMetaType::UnknownType));
    EXPECT_EQ(id, qMetaTypeId<ConfigKey::VALUE_CHANGE_TYPE>());
    // The numbers matter to the other tests, whose expected lines end in them, as in "a/b: c 1 0"
    // for a new value.
    EXPECT_EQ(int(ConfigKey::VALUE_NEW), 0);
    EXPECT_EQ(int(ConfigKey::VALUE_CHANGED), 1);
    EXPECT_EQ(int(ConfigKey::VALUE_DELETED), 2);
    EXPECT_EQ(int(ConfigKey::VALUE_UNCHANGED), 3);
}

TEST_F(ConfigDispatcherTest, FanOutDeepestKeysFirst)
{
    // Declared before the keys so that it outlives them.
    Recorder recorder;
    std::vector<std::unique_ptr<ConfigKey>> keys;
    // Registered out of depth order on purpose: the order heard follows the depth.
    for (const char* path : { "", "x", "a", "a/b/c", "a/b" }) {
        keys.push_back(std::make_unique<ConfigKey>(QString(path)));
        recorder.listen(keys.back().get());
    }

    ASSERT_TRUE(ConfigTreeNode::setValue(P("a/b/c"), "1", true));
    ASSERT_TRUE(ConfigTreeNode::deleteValue(P("a/b/c"), true));
    // The value a/b/c is "c" seen from a/b, "b/c" from a and "a/b/c" from the root. The key on
    // a/b/c itself stays silent because the value lies at its path, not below it, and x is on
    // another branch.
    EXPECT_EQ(recorder.m_lines,
        QStringList({ "a/b: c 1 0", "a: b/c 1 0", ": a/b/c 1 0", "a/b: c <null> 2", "a: b/c <null> 2",
            ": a/b/c <null> 2" }));

    recorder.m_lines.clear();
    ConfigKeySignalDispatcher::emitConnectionToServerChanged(true);
    // Unlike a value change, the connection state goes to all five keys, whatever their path.
    EXPECT_EQ(recorder.m_lines.size(), 5);
    EXPECT_TRUE(recorder.m_lines.contains("a/b/c: connected 1"));

    // A value on the root itself reaches only the root keys.
    recorder.m_lines.clear();
    ConfigKeySignalDispatcher::emitValueChanged({ "top" }, "t", ConfigKey::VALUE_CHANGED);
    EXPECT_EQ(recorder.m_lines, QStringList({ ": top t 1" }));

    recorder.m_lines.clear();
    // An empty path names no value, so not even the root key is told.
    ConfigKeySignalDispatcher::emitValueChanged({}, "t", ConfigKey::VALUE_CHANGED);
    EXPECT_TRUE(recorder.m_lines.isEmpty());
}

TEST_F(ConfigDispatcherTest, KeysWithEmptyPathElementsHearNothing)
{
    Recorder recorder;
    std::vector<std::unique_ptr<ConfigKey>> keys;
    for (const char* path : { "/a", "a/", "a//b" }) {
        keys.push_back(std::make_unique<ConfigKey>(QString(path)));
        recorder.listen(keys.back().get());
    }
    // The path is kept as written, empty elements included. Were it tidied up to "a" or "a/b", the
    // two changes below would be heard.
    EXPECT_EQ(keys[0]->getAbsolutePathAsStringList(), QStringList({ "", "a" }));
    EXPECT_EQ(keys[2]->getAbsolutePathAsStringList(), QStringList({ "a", "", "b" }));
    ConfigTreeNode::setValue(P("a/v"), "1", true);
    ConfigTreeNode::setValue(P("a/b/v"), "1", true);
    EXPECT_TRUE(recorder.m_lines.isEmpty());
}

TEST_F(ConfigDispatcherTest, KeysOnOnePathShareANode)
{
    const QStringList path = P("shared/path");
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(path), 0);
    Recorder recorder;
    auto first = std::make_unique<ConfigKey>(QString("shared/path"));
    auto second = std::make_unique<ConfigKey>(path);
    recorder.listen(first.get());
    QSignalSpy secondSpy(second.get(), &ConfigKey::valueChanged);
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(path), 2);

    ConfigTreeNode::setValue(P("shared/path/v"), "1", true);
    // One line although two keys share the path, because the recorder listens to the first key
    // alone; the spy counts for the second.
    EXPECT_EQ(recorder.m_lines, QStringList({ "shared/path: v 1 0" }));
    EXPECT_EQ(secondSpy.count(), 1);

    first.reset();
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(path), 1);
    ConfigTreeNode::setValue(P("shared/path/v"), "2", true);
    ASSERT_EQ(secondSpy.count(), 2);
    EXPECT_EQ(secondSpy.at(1).at(0).toString(), "v");
    // Second signal, third argument. The value existed already with the text "1", so this is a
    // change and not a new value.
    EXPECT_EQ(secondSpy.at(1).at(2).value<ConfigKey::VALUE_CHANGE_TYPE>(), ConfigKey::VALUE_CHANGED);

    second.reset();
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(path), 0);
}

TEST_F(ConfigDispatcherTest, CopiesAssignmentAndSubKeys)
{
    ConfigKey a(QString("a"));
    Recorder recorder;
    recorder.listen(&a);

    // A copy is registered on its own: it hears changes, but the original's connections are not copied.
    ConfigKey copy(a);
    QSignalSpy copySpy(&copy, &ConfigKey::valueChanged);
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(P("a")), 2);
    ConfigTreeNode::setValue(P("a/v"), "1", true);
    EXPECT_EQ(recorder.m_lines.size(), 1);
    EXPECT_EQ(copySpy.count(), 1);

    // Assignment moves the key to the other path.
    ConfigKey x(QString("x"));
    copy = x;
    EXPECT_EQ(copy.getAbsolutePath(), "x");
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(P("a")), 1);
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(P("x")), 2);
    ConfigTreeNode::setValue(P("a/v"), "2", true);
    ConfigTreeNode::setValue(P("x/v"), "3", true);
    // One signal from before the assignment and one for x/v; the change of a/v in between no
    // longer reaches the copy.
    ASSERT_EQ(copySpy.count(), 2);
    EXPECT_EQ(copySpy.at(1).at(1).toString(), "3");
    const ConfigKey& itself = copy;
    copy = itself;
    // The two are x and copy. A registration lost or doubled by the self-assignment would show as
    // 1 or 3.
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(P("x")), 2);

    struct NameCase
    {
        QString keyPath;
        QString absolute;
        QString name;
    };
    for (const NameCase& c : { NameCase { "", "", "" }, NameCase { "a", "a", "a" }, NameCase { "a/b/c", "a/b/c", "c" } }) {
        ConfigKey key(c.keyPath);
        EXPECT_EQ(key.getAbsolutePath(), c.absolute);
        EXPECT_FALSE(key.getAbsolutePath().isNull());
        EXPECT_EQ(key.getName(), c.name);
        EXPECT_FALSE(key.getName().isNull());
    }
    // A null string gives a path without elements, unlike the sub-key with an empty name below,
    // which has one empty element.
    EXPECT_TRUE(ConfigKey(QString()).getAbsolutePathAsStringList().isEmpty());

    // Sub-keys are built on the name alone, whatever key they are asked of.
    EXPECT_EQ(a.getSubKey("x/y").getAbsolutePathAsStringList(), P("x/y"));
    EXPECT_EQ(a.getSubKey("").getAbsolutePathAsStringList(), QStringList({ "" }));
}

TEST_F(ConfigDispatcherTest, ReceiversMayDropKeysWhileHearing)
{
    auto deep = std::make_unique<ConfigKey>(QString("r/s"));
    auto self = std::make_unique<ConfigKey>(QString("r"));
    auto root = std::make_unique<ConfigKey>(QString(""));
    QSignalSpy rootSpy(root.get(), &ConfigKey::valueChanged);
    // The deepest key's receiver drops the key above it; the one on "r" drops itself.
    QObject::connect(deep.get(), &ConfigKey::valueChanged, [&] { self.reset(); });
    // The key on r/s hears first and its receiver deletes the key on r, whose turn would be next.
    // The dispatcher must skip the deleted key and still reach the root.
    ConfigTreeNode::setValue(P("r/s/v"), "1", true);
    EXPECT_FALSE(self);
    EXPECT_EQ(rootSpy.count(), 1);

    self = std::make_unique<ConfigKey>(QString("r"));
    QObject::connect(self.get(), &ConfigKey::valueChanged, [&] { self.reset(); });
    ConfigTreeNode::setValue(P("r/s/v"), "2", true);
    EXPECT_FALSE(self);
    EXPECT_EQ(rootSpy.count(), 2);
    EXPECT_EQ(ConfigKeySignalDispatcher::getRegisteredKeyCount(P("r")), 0);
}

TEST_F(ConfigDispatcherTest, KeyInAnotherThreadHearsInItsOwnThread)
{
    QThread worker;
    worker.start();
    auto key = std::make_unique<ConfigKey>(QString("t"));
    // Has to be done from the thread that owns the key, which is still the test thread here.
    key->moveToThread(&worker);
    QThread* heardIn = nullptr;
    QString heardName;
    QSemaphore heard;
    // A direct connection runs the receiver in the thread that emits. A queued or automatic one
    // would run in the worker wherever the signal came from, and heardIn would prove nothing.
    QObject::connect(
        key.get(), &ConfigKey::valueChanged, key.get(),
        [&](const QString& name) {
            heardIn = QThread::currentThread();
            heardName = name;
            heard.release(); // publishes the two fields to the test thread
        },
        Qt::DirectConnection);
    ConfigTreeNode::setValue(P("t/v"), "1", true);
    const bool arrived = heard.tryAcquire(1, 5000);
    // The worker is stopped before the first assertion, since a failing ASSERT returns at once and
    // destroying a running QThread aborts the program. It also makes it possible to delete the key
    // from the test thread.
    worker.quit();
    worker.wait();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(heardIn, &worker);
    EXPECT_EQ(heardName, "v");
}

} // namespace
