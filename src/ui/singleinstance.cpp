#include "ui/singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shell.h"

namespace ui {
namespace {

constexpr quint32 kMagic = 0x53564b31;  // "SVK1"
const QByteArray kTaken = QByteArrayLiteral("taken\n");

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string FirstLine(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readLine(256).trimmed().toStdString();
}

// ":0.0" and ":0" are one display; "host:1.0" is "host:1".
std::string DisplayWithoutScreen(std::string display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return display;
    const auto dot = display.find('.', colon);
    if (dot != std::string::npos) display.resize(dot);
    return display;
}

bool OwnedFolder(const std::string& path, uid_t uid) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid;
}

// Under pkexec or sudo the socket and the lock belong to the invoking user,
// so a copy that user starts without the rights still finds them.
void GiveToInvokingUser(const QString& path) {
    if (const auto user = platform::FindInvokingUser())
        (void)!::chown(QFile::encodeName(path).constData(), user->uid, user->gid);
}

// The user at the other end of a local socket.
bool PeerUid(qintptr fd, uid_t& uid) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    uid = credentials.uid;
    return true;
}

}  // namespace

std::string InstanceKey::Text() const {
    return "uid=" + std::to_string(uid) + " session=" + session + " display=" + display + " machine=" + machine;
}

InstanceKey CurrentInstanceKey() {
    InstanceKey key;
    const auto user = platform::FindInvokingUser();
    key.uid = user ? user->uid : ::getuid();
    // pkexec clears XDG_SESSION_ID; the audit session it keeps is the same
    // number where logind names sessions after it.
    key.session = Env("XDG_SESSION_ID");
    if (key.session.empty()) {
        const std::string audit = FirstLine("/proc/self/sessionid");
        if (!audit.empty() && audit != "4294967295") key.session = audit;
    }
    key.display = Env("WAYLAND_DISPLAY");
    if (key.display.empty()) key.display = DisplayWithoutScreen(Env("DISPLAY"));
    key.machine = FirstLine("/etc/machine-id");
    if (key.machine.empty()) key.machine = FirstLine("/var/lib/dbus/machine-id");
    return key;
}

QString InstanceSocketPath(const InstanceKey& key) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key.Text()), QCryptographicHash::Sha256).toHex().left(20);
    std::string folder;
    if (platform::FindInvokingUser()) {
        folder = "/run/user/" + std::to_string(key.uid);
    } else {
        folder = Env("XDG_RUNTIME_DIR");
    }
    if (OwnedFolder(folder, key.uid)) return QString::fromStdString(folder) + QStringLiteral("/salvik-") + digest;
    // The temporary folder is everyone's: the name carries the user.
    return QDir::tempPath() + QStringLiteral("/salvik-%1-").arg(key.uid) + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), m_path(std::move(socketPath)) {
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    // Close-on-exec: programs the window starts (the file manager, a browser)
    // must not keep the lock after this process ends.
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) return;
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        m_outcome = errno == EWOULDBLOCK ? Outcome::AlreadyExists : Outcome::Failed;
        ::close(m_lockFd);
        m_lockFd = -1;
        return;
    }
    GiveToInvokingUser(m_path + QStringLiteral(".lock"));

    // The lock is ours, so a socket file left there is a crashed copy's, unless
    // something still answers on it.
    if (QFileInfo::exists(m_path)) {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            m_outcome = Outcome::AlreadyExists;
            ::close(m_lockFd);
            m_lockFd = -1;
            return;
        }
        QLocalServer::removeServer(m_path);
        m_replacedStale = true;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        delete m_server;
        m_server = nullptr;
        // Failed: later copies do not wait for a socket that never comes.
        ::close(m_lockFd);
        m_lockFd = -1;
        return;
    }
    GiveToInvokingUser(m_path);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::Accept);
    m_outcome = Outcome::First;
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();  // removes the socket file
        delete m_server;
    }
    if (m_lockFd >= 0) ::close(m_lockFd);
}

void SingleInstance::Accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Only the user the program works for, or root, hands images over.
        uid_t peer = 0;
        const auto user = platform::FindInvokingUser();
        if (!PeerUid(socket->socketDescriptor(), peer) ||
            !(peer == ::geteuid() || peer == 0 || (user && peer == user->uid))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        Read(socket);
    }
}

void SingleInstance::Read(QLocalSocket* socket) {
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    quint32 magic = 0;
    QStringList paths;
    in >> magic >> paths;
    if (!in.commitTransaction()) return;  // more to come
    if (magic != kMagic) {
        socket->abort();
        return;
    }
    socket->write(kTaken);
    socket->flush();
    // After this handler: opening images may show a box with a loop of its own.
    QTimer::singleShot(0, this, [this, paths] { emit ImagesArrived(paths); });
}

bool SingleInstance::Hand(const QStringList& paths, int timeoutMs) {
    QStringList absolute;
    for (const QString& path : paths) absolute.push_back(QFileInfo(path).absoluteFilePath());
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << absolute;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The first copy may hold the lock and not listen yet: try again a while.
    for (;;) {
        socket.connectToServer(m_path);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) break;
        socket.abort();
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
            return false;
        reply += socket.readAll();
    }
    socket.disconnectFromServer();
    return reply == kTaken;
}

}  // namespace ui
