#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// A network namespace made for one test and removed with this object, for tests that need
// more host addresses than loopback offers. Nothing inside it reaches the host's networks.
// Needs root (ip netns).
class NetworkNamespace
{
public:
    // Creates the namespace with a unique name and brings its loopback up.
    NetworkNamespace();
    ~NetworkNamespace();

    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    QString name() const { return m_name; }

    // Runs `ip -n <name> <arguments>`; false (error text set) when it fails.
    bool ip(const QStringList& arguments);
    // Routes 224.0.0.0/4 to loopback, so that multicast without a named interface stays there.
    bool routeMulticastToLoopback();
    // A veth pair made inside this namespace, its other end moved into peer: each end up with its
    // address ("198.18.0.1/24") and the route of 224.0.0.0/4, so that multicast between the two
    // namespaces goes over the pair. The host's namespace never holds either end.
    bool addVethPair(NetworkNamespace& peer, const QString& ownEnd, const QString& ownAddress, const QString& peerEnd,
        const QString& peerAddress);
    // A file that programs inside see as /etc/<fileName> (hosts, resolv.conf).
    bool writeEtcFile(const QString& fileName, const QByteArray& content);

    // Runs one test of this program inside the namespace; returns its exit code (-1 when it could
    // not run or timed out) and its output.
    int runTestInside(const QString& fullTestName, QString* output, int timeoutMs = 120000);

    // True in a test program that runTestInside started.
    static bool runningInside();
    // True when this process's network namespace is not the one of process 1: a test that sends
    // on every local address checks this before it sends anything.
    static bool separateFromHost();
    // For a test running inside: `ip <arguments>`, refused unless the process really is in the
    // namespace it was started in, so that a stray run never changes the host's interfaces.
    static bool ipInside(const QStringList& arguments, QString* error);

private:
    QString etcDirectory() const;

    QString m_name;
    QString m_error;
    bool m_created = false;
    bool m_valid = false;
};

// Runs the current test's body again in a child process inside a fresh namespace, prepared by
// setup. Returns true in the parent (the child's result is reported as a test failure) and false
// in the child, which then runs the body:
//   if (runCurrentTestInNamespace(setup)) return;
// output, when given, receives the child's output also when it passed.
bool runCurrentTestInNamespace(
    const std::function<bool(NetworkNamespace&)>& setup, QString* output = nullptr, int timeoutMs = 120000);
