#include "export/ExportFiles_p.h"
#include "export/FileOwnership.h"

#include "AudioFixtures.h"
#include "ChildEntry.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "OwnedProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 1234;
constexpr gid_t kGroup = 2345;
constexpr uid_t kNobody = 65534;

struct Ownership
{
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    bool operator==(const Ownership& other) const { return uid == other.uid && gid == other.gid; }
};

std::ostream& operator<<(std::ostream& out, const Ownership& o)
{
    return out << o.uid << ':' << o.gid;
}

// The entry itself, a link not followed.
Ownership ownerOf(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return { status.st_uid, status.st_gid };
}

bool chownPath(const QString& path, uid_t uid, gid_t gid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool chmodPath(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool symlinkTo(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// The directory "d" in parent, owned by uid:gid; empty when it cannot be made.
QString ownedDirectory(const QString& parent, uid_t uid, gid_t gid)
{
    const QString d = parent + QStringLiteral("/d");
    return QDir().mkdir(d) && chownPath(d, uid, gid) ? d : QString();
}

// Root runs the engine here; "as nobody" runs a child through setpriv.
#define REQUIRE_ROOT()                                                                                         \
    if (::geteuid() != 0)                                                                                      \
    GTEST_SKIP() << "needs root to hand out ownership"

QStringList asNobody(const char* entry, const QStringList& arguments)
{
    return QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", zolChildProgram() }
        + zolChildArguments(entry, arguments);
}

// A private directory that nobody may enter (QTemporaryDir makes it 0700).
struct SharedTemporaryDir
{
    QTemporaryDir dir;
    SharedTemporaryDir() { chmodPath(dir.path(), 0755); }
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

// Run as nobody: creates the path a/b below the directory, then a file in the directory itself;
// prints the results.
ZOL_TEST_CHILD_ENTRY(createAsNobody)
{
    const bool created = createPathInheritedOwner(arguments.value(0) + QStringLiteral("/a/b"));
    QString path = arguments.value(0) + QStringLiteral("/00000000-file.bin");
    const FileDescriptor file = ExportFiles::createFile(&path);
    std::printf("created=%d file=%d\n", int(created), int(file.isValid()));
    std::fflush(stdout);
    return created && file.isValid() ? 0 : 1;
}

// Run as nobody: replaces every regular file that appears in the directory by a link to the
// target, and plants links at the next counters, until the stop file appears (at most 120 s).
ZOL_TEST_CHILD_ENTRY(swapAttacker)
{
    const QByteArray directory = QFile::encodeName(arguments.value(0));
    const QByteArray target = QFile::encodeName(arguments.value(1));
    const QByteArray stop = QFile::encodeName(arguments.value(2));
    QElapsedTimer timer;
    timer.start();
    long swaps = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    while (::access(stop.constData(), F_OK) != 0 && timer.elapsed() < 120000) {
        DIR* dir = ::opendir(directory.constData());
        if (!dir)
            return 2;
        long highest = -1;
        while (dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            const QByteArray path = directory + '/' + name;
            highest = std::max(highest, name.left(8).toLong());
            if (entry->d_type == DT_REG && ::unlink(path.constData()) == 0
                && ::symlink(target.constData(), path.constData()) == 0)
                ++swaps;
        }
        ::closedir(dir);
        for (long next = highest + 1; next <= highest + 2; ++next) {
            const QByteArray planted = directory + '/' + QByteArray::number(qlonglong(next)).rightJustified(8, '0')
                + "-race.bin";
            ::symlink(target.constData(), planted.constData());
        }
    }
    std::printf("swaps=%ld\n", swaps);
    return 0;
}

// As root: new directories take the owner of the deepest existing one; existing ones stay as they
// are; a relative path starts at the current directory, which gives the owner of the first new
// one; a file in the way stops the walk.
TEST(FileOwnership, CreatePathInheritsTheOwner)
{
    REQUIRE_ROOT();
    QTemporaryDir tmp;
    const QString d = ownedDirectory(tmp.path(), kUser, kGroup);
    ASSERT_FALSE(d.isEmpty());

    LogCapture log;
    EXPECT_TRUE(createPathInheritedOwner(d + "/a/b"));
    EXPECT_EQ(ownerOf(d + "/a"), (Ownership { kUser, kGroup }));
    EXPECT_EQ(ownerOf(d + "/a/b"), (Ownership { kUser, kGroup }));

    // Existing directories keep whatever they have.
    ASSERT_TRUE(chownPath(d + "/a", 3333, 4444));
    ASSERT_TRUE(chownPath(d + "/a/b", 5555, 6666));
    EXPECT_TRUE(createPathInheritedOwner(d + "/a/b"));
    EXPECT_TRUE(createPathInheritedOwner(d + "//a/b/"));
    EXPECT_EQ(ownerOf(d + "/a"), (Ownership { 3333, 4444 }));
    EXPECT_EQ(ownerOf(d + "/a/b"), (Ownership { 5555, 6666 }));
    // The deepest existing directory gives the owner.
    EXPECT_TRUE(createPathInheritedOwner(d + "/a/b/c/e"));
    EXPECT_EQ(ownerOf(d + "/a/b/c"), (Ownership { 5555, 6666 }));
    EXPECT_EQ(ownerOf(d + "/a/b/c/e"), (Ownership { 5555, 6666 }));

    // Relative: the first element is the first prefix.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(d));
    EXPECT_TRUE(createPathInheritedOwner("r/s"));
    QDir::setCurrent(previous);
    EXPECT_EQ(ownerOf(d + "/r/s"), (Ownership { kUser, kGroup }));

    // A file where a directory should be: false, nothing deeper tried.
    ASSERT_TRUE(AudioFixtures::writeFile(d + "/file", "x"));
    EXPECT_FALSE(createPathInheritedOwner(d + "/file/x/y"));
    EXPECT_FALSE(QFileInfo::exists(d + "/file/x"));
    EXPECT_TRUE(log.messages(QtWarningMsg).filter("failed setting ownership").isEmpty());
}

// As nobody the directories and the file are made, each with one warning about ownership (a file in
// a directory that nobody made itself is already nobody's and needs none).
TEST(FileOwnership, AsNobodyCreatesAndWarnsOncePerEntry)
{
    REQUIRE_ROOT();
    ZOL_SKIP_UNLESS_NOBODY_CAN_RUN_THIS_PROGRAM();
    SharedTemporaryDir tmp;
    const QString d = ownedDirectory(tmp.dir.path(), kUser, kGroup);
    ASSERT_FALSE(d.isEmpty());
    ASSERT_TRUE(chmodPath(d, 0777));

    const ChildResult child = runChild("setpriv", asNobody("createAsNobody", { d }));
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << qPrintable(child.output);
    EXPECT_TRUE(child.output.contains("created=1 file=1")) << qPrintable(child.output);
    const QString directoryWarning = "CreatePathInheritedOwner: failed setting ownership of directory ";
    EXPECT_EQ(child.output.count(directoryWarning), 2) << qPrintable(child.output);
    EXPECT_EQ(child.output.count(directoryWarning + d + "/a\n"), 1) << qPrintable(child.output);
    EXPECT_EQ(child.output.count(directoryWarning + d + "/a/b\n"), 1) << qPrintable(child.output);
    EXPECT_EQ(child.output.count("inheritOwner: failed setting ownership of file " + d + "/00000000-file.bin"), 1)
        << qPrintable(child.output);
    EXPECT_EQ(ownerOf(d + "/a"), (Ownership { kNobody, kNobody }));
    EXPECT_EQ(ownerOf(d + "/a/b"), (Ownership { kNobody, kNobody }));
    EXPECT_TRUE(QFileInfo(d + "/00000000-file.bin").isFile());
}

// inheritOwner on an open file changes its descriptor; on a path it changes a link itself, never
// the file the link points to.
TEST(FileOwnership, InheritOwnerOnFileAndPath)
{
    REQUIRE_ROOT();
    QTemporaryDir tmp;
    const QString d = ownedDirectory(tmp.path(), kUser, kGroup);
    ASSERT_FALSE(d.isEmpty());

    LogCapture log;
    QFile closed(d + "/closed");
    EXPECT_FALSE(inheritOwner(&closed));
    EXPECT_EQ(log.count(QtWarningMsg, "inheritOwner failed for " + d + "/closed; given QFile not open"), 1);

    QFile file(d + "/open");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(inheritOwner(&file));
    EXPECT_EQ(ownerOf(d + "/open"), (Ownership { kUser, kGroup }));

    const QString secret = tmp.filePath("secret");
    ASSERT_TRUE(AudioFixtures::writeFile(secret, "root's"));
    ASSERT_TRUE(symlinkTo(secret, d + "/link"));
    EXPECT_TRUE(inheritOwner(d + "/link"));
    EXPECT_EQ(ownerOf(d + "/link"), (Ownership { kUser, kGroup }));
    EXPECT_EQ(ownerOf(secret), (Ownership { 0, 0 }));

    EXPECT_FALSE(inheritOwner(d + "/missing"));
    EXPECT_EQ(log.count(QtWarningMsg, "inheritOwner: failed setting ownership of file " + d + "/missing"), 1);
}

// Exclusive creation: a taken numbered name moves to the next counter and stays byte for byte, a
// taken plain name fails, a link in the name's place counts as taken, and a link as the file's own
// directory is refused with a log line.
TEST(ExportFiles, CreateIsExclusiveAndNeverFollowsALink)
{
    QTemporaryDir tmp;
    const QString d = tmp.filePath("d");
    ASSERT_TRUE(QDir().mkdir(d));
    const QString secret = tmp.filePath("secret");
    ASSERT_TRUE(AudioFixtures::writeFile(secret, "keep me"));
    ASSERT_TRUE(AudioFixtures::writeFile(d + "/00000041-x.bin", "forty-one"));
    ASSERT_TRUE(symlinkTo(secret, d + "/00000042-x.bin"));
    ASSERT_TRUE(AudioFixtures::writeFile(d + "/plain.bin", "plain"));

    LogCapture log;
    QString path = d + "/00000041-x.bin";
    FileDescriptor file = ExportFiles::createFile(&path);
    ASSERT_TRUE(file.isValid());
    EXPECT_EQ(path, d + "/00000043-x.bin");
    EXPECT_TRUE(ExportFiles::writeAll(file.get(), "new", 3));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(AudioFixtures::readFile(d + "/00000041-x.bin"), QByteArray("forty-one"));
    EXPECT_EQ(AudioFixtures::readFile(secret), QByteArray("keep me"));
    EXPECT_EQ(AudioFixtures::readFile(d + "/00000043-x.bin"), QByteArray("new"));

    // The counter keeps its width and does not outgrow it.
    ASSERT_TRUE(AudioFixtures::writeFile(d + "/9-x.bin", ""));
    path = d + "/9-x.bin";
    EXPECT_FALSE(ExportFiles::createFile(&path).isValid());

    path = d + "/plain.bin";
    QString error;
    EXPECT_FALSE(ExportFiles::createFile(&path, &error).isValid());
    EXPECT_EQ(error, "Creating " + d + "/plain.bin failed: File exists");
    EXPECT_EQ(AudioFixtures::readFile(d + "/plain.bin"), QByteArray("plain"));

    // A link as the directory ("tmp" made by someone else) is refused, its target untouched.
    const QString elsewhere = tmp.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(symlinkTo(elsewhere, d + "/tmp"));
    log.clear();
    path = d + "/tmp/00000000-x.bin";
    EXPECT_FALSE(ExportFiles::createFile(&path).isValid());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_EQ(log.messages(QtWarningMsg).join('\n').toStdString(),
        ("Opening directory " + d + "/tmp refused: it is a symbolic link, which is not followed").toStdString());
    // Removal reaches the directory the same way.
    ASSERT_TRUE(AudioFixtures::writeFile(elsewhere + "/00000000-x.bin", "theirs"));
    EXPECT_FALSE(ExportFiles::removeFile(d + "/tmp/00000000-x.bin"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/00000000-x.bin"));
    EXPECT_TRUE(ExportFiles::removeFile(d + "/00000043-x.bin"));
    EXPECT_TRUE(ExportFiles::removeFile(d + "/00000043-x.bin")) << "already gone counts as removed";
    EXPECT_FALSE(QFileInfo::exists(d + "/00000043-x.bin"));

    // Directories above the file's own are resolved as usual (a job's output directory may be a link).
    ASSERT_TRUE(symlinkTo(d, tmp.filePath("out")));
    ASSERT_TRUE(QDir().mkdir(d + "/Job"));
    path = tmp.filePath("out/Job/0000-x.wav");
    EXPECT_TRUE(ExportFiles::createFile(&path).isValid());
    EXPECT_TRUE(QFileInfo(d + "/Job/0000-x.wav").isFile());
}

// While a helper running as nobody swaps every fresh name in the directory for a link to a root
// file, and plants links at the coming counters, 1000 creations never change that file.
TEST(ExportFiles, LinkSwapRaceNeverReachesTheTarget)
{
    REQUIRE_ROOT();
    ZOL_SKIP_UNLESS_NOBODY_CAN_RUN_THIS_PROGRAM();
    SharedTemporaryDir tmp;
    const QString d = ownedDirectory(tmp.dir.path(), kNobody, kNobody);
    ASSERT_FALSE(d.isEmpty());
    const QString secret = tmp.path("secret");
    ASSERT_TRUE(AudioFixtures::writeFile(secret, "root only"));
    ASSERT_TRUE(chmodPath(secret, 0644));
    const QString stop = tmp.path("stop");

    OwnedProcess attacker;
    attacker.setProcessChannelMode(QProcess::MergedChannels);
    attacker.start("setpriv", asNobody("swapAttacker", { d, secret, stop }));
    ASSERT_TRUE(attacker.waitForReadyRead(60000));
    ASSERT_TRUE(attacker.readLine().startsWith("ready"));

    int moved = 0;
    QString path = d + "/00000000-race.bin";
    for (int i = 0; i < 1000; ++i) {
        const QString asked = path;
        FileDescriptor file = ExportFiles::createFile(&path);
        ASSERT_TRUE(file.isValid()) << qPrintable(path);
        moved += path != asked;
        struct stat status;
        ASSERT_EQ(::fstat(file.get(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_uid, kNobody);
        EXPECT_EQ(status.st_gid, kNobody);
        EXPECT_TRUE(ExportFiles::writeAll(file.get(), "engine data", 11));
        QThread::usleep(200); // the time a real job spends on its file
        const int counter = QFileInfo(path).fileName().left(8).toInt();
        path = d + QStringLiteral("/%1-race.bin").arg(counter + 1, 8, 10, QLatin1Char('0'));
    }
    ASSERT_TRUE(AudioFixtures::writeFile(stop, ""));
    ASSERT_TRUE(attacker.waitForFinished(30000));
    const QByteArray report = attacker.readAll();
    EXPECT_EQ(attacker.exitCode(), 0) << report.constData();
    EXPECT_GT(moved, 0) << "the planted links were never met: " << report.constData();
    EXPECT_FALSE(report.contains("swaps=0\n")) << report.constData();

    EXPECT_EQ(ownerOf(secret), (Ownership { 0, 0 }));
    EXPECT_EQ(AudioFixtures::readFile(secret), QByteArray("root only"));
    EXPECT_EQ(QFileInfo(secret).permissions() & QFile::WriteOther, 0);
}
