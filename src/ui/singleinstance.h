// One window per user and session. The first copy holds a lock file and
// listens on a local socket beside it; a copy started later in the same
// session hands its image arguments to the first over that socket (the first
// adds them to its drive tree and comes to the front) and ends.
//
// The key names the user the program works for (the invoking user under
// pkexec or sudo, else the real one), the login session, the display and the
// machine (/etc/machine-id): copies on two displays, or in a chroot and on its
// host, do not meet. The socket lives in that user's runtime folder
// (XDG_RUNTIME_DIR, /run/user/UID under pkexec), else in the temporary folder
// under a name that carries the user id.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace ui {

struct InstanceKey {
    uid_t uid = 0;        // the user the program works for
    std::string session;  // XDG_SESSION_ID, else the audit session of the process
    std::string display;  // WAYLAND_DISPLAY, else DISPLAY (its screen number dropped)
    std::string machine;  // the machine id, where there is one

    // "uid=1000 session=3 display=:0 machine=..."
    std::string Text() const;
    bool operator==(const InstanceKey&) const = default;
};

// The key of this process, from its environment.
InstanceKey CurrentInstanceKey();
// Where the socket of `key` goes (the lock file is this path + ".lock").
QString InstanceSocketPath(const InstanceKey& key);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,          // this copy holds the key and listens
        AlreadyExists,  // another live copy holds it: Hand() the arguments to it
        Failed,         // no lock or socket could be made; the start goes on alone
    };

    // Needs a QCoreApplication. The default path is this process's key's.
    explicit SingleInstance(QString socketPath = InstanceSocketPath(CurrentInstanceKey()),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome Result() const { return m_outcome; }
    QString SocketPath() const { return m_path; }
    // Whether a socket file of an earlier copy that had ended was replaced.
    bool ReplacedStaleSocket() const { return m_replacedStale; }

    // A later copy: gives `paths` (made absolute here) to the first copy and
    // waits for it to say it took them. False when it did not answer in time.
    bool Hand(const QStringList& paths, int timeoutMs = 5000);

signals:
    // The first copy: a later one handed these (absolute) paths; an empty list
    // only asks the window to come to the front.
    void ImagesArrived(const QStringList& paths);

private:
    void Accept();
    void Read(QLocalSocket* socket);

    QString m_path;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    Outcome m_outcome = Outcome::Failed;
    bool m_replacedStale = false;
};

}  // namespace ui
