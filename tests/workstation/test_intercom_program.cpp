// The intercom listener of the staged program: it listens on "Intercom/port", closes a call at
// once while no user profile is applied, and a port that is taken ends the program with code 1.
#include "WorkstationProgram.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

TEST(IntercomProgram, ListenerAndTakenPort)
{
    WorkstationProgram first;
    ASSERT_TRUE(first.isValid()) << qPrintable(first.errorText());
    ASSERT_TRUE(first.start()) << qPrintable(first.errorText());
    ASSERT_TRUE(first.waitForLog(QStringLiteral("Intercom listening on 0.0.0.0:"))) << qPrintable(first.logText());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Intercom listening on 0\\.0\\.0\\.0:(\\d+)")).match(first.logText());
    ASSERT_TRUE(match.hasMatch());
    const quint16 port = quint16(match.captured(1).toUInt());
    ASSERT_NE(port, 0);

    // Without a profile the intercom is disabled: a caller is closed at once, without a line.
    QTcpSocket caller;
    caller.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(caller.waitForConnected(10000));
    caller.write("invite \"Op Two [ws2]\" 239.1.2.3 5000\r\n");
    ASSERT_TRUE(waitUntil([&] { return caller.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_TRUE(caller.readAll().isEmpty());

    WorkstationProgram second;
    second.setSetting(QStringLiteral("Intercom/port"), port);
    ASSERT_TRUE(second.start()) << qPrintable(second.errorText());
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 1) << second.standardError().constData();
    EXPECT_TRUE(second.logText().contains(QStringLiteral("listen Could not create the listening socket")))
        << qPrintable(second.logText());

    // The first one is still serving.
    QTcpSocket again;
    again.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(again.waitForConnected(10000));
}
