/*
 * Checks the dialog records as plain values: a group gives its streams fresh ids that copying
 * keeps, and a profile field that was never set stays distinct from one set to zero.
 */
#include "shell/AudioDialogProfile.h"
#include "shell/VideoDialogProfile.h"
#include "shell/VideoGroup.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using workstation::AudioDialogProfile;
using workstation::VideoDialogProfile;
using workstation::VideoGroup;

namespace {

bool isBracedUuid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    // The size (2 braces, 32 digits, 4 hyphens) is checked too, since $ would also match before a
    // trailing newline.
    return text.size() == 38 && form.match(text).hasMatch();
}

} // namespace

TEST(VideoGroupTest, UniqueIdsAreNewPerRecordAndKeptByCopies)
{
    // With no stream list, the one id is filed under the group's name and streams stays empty.
    const VideoGroup single(QStringLiteral("cam1"), {}, true);
    ASSERT_EQ(single.uniqueIds.size(), 1);
    EXPECT_TRUE(isBracedUuid(single.uniqueIds.value(QStringLiteral("cam1"))));
    EXPECT_TRUE(single.streams.isEmpty());
    EXPECT_TRUE(single.mute);

    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const VideoGroup first(QStringLiteral("Front"), ids, false);
    const VideoGroup second(QStringLiteral("Front"), ids, false);
    EXPECT_EQ(first.streams, ids);
    ASSERT_EQ(first.uniqueIds.keys().size(), 3);
    QSet<QString> seen;
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_TRUE(isBracedUuid(first.uniqueIds.value(id)));
        EXPECT_NE(first.uniqueIds.value(id), second.uniqueIds.value(id));
        seen.insert(first.uniqueIds.value(id));
        seen.insert(second.uniqueIds.value(id));
    }
    // Two groups of three streams make 3 + 3 = 6 ids; the set drops duplicates, so an id shared
    // across streams lowers the count, which the pairwise check above would miss.
    EXPECT_EQ(seen.size(), 6);

    const VideoGroup copy = first;
    EXPECT_EQ(copy.uniqueIds, first.uniqueIds);
    QList<VideoGroup> list{first};
    EXPECT_EQ(list.front().uniqueIds, first.uniqueIds);
}

TEST(DialogProfileTest, AbsentFieldsStayDistinctAndAudioCopiesShareValues)
{
    VideoDialogProfile video;
    video.dialog_id = QStringLiteral("d1");
    EXPECT_FALSE(video.x.has_value());
    // Zero is a real coordinate, so it must count as present while y stays absent.
    video.x = 0;
    video.visible = false;
    EXPECT_TRUE(video.x.has_value());
    EXPECT_EQ(*video.x, 0);
    EXPECT_FALSE(video.y.has_value());

    AudioDialogProfile audio;
    EXPECT_FALSE(audio.title);
    audio.title = std::make_shared<const QString>(QStringLiteral("Audio"));
    const AudioDialogProfile copy = audio;
    // Compares addresses, not text: both profiles point to one immutable string.
    EXPECT_EQ(copy.title.get(), audio.title.get());
    EXPECT_FALSE(copy.width);
}
