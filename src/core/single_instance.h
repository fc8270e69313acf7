#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace brv::core {

// One window per configuration folder. The first `brievon` listens on a local socket in the
// runtime folder ($XDG_RUNTIME_DIR, else the cache folder); a later one connects, asks the
// first to come to the front and ends. The command line does not take part, so it runs
// beside the window. Only a peer of the same user is heard (the socket is the user's
// alone, and the peer's user is checked where the system tells it).
class SingleInstance : public QObject {
public:
    enum class Role {
        First,        // listening: this process is the window
        HandedOver,   // another window was told to come to the front: end this process
        Alone,        // no socket could be made: run without the hand-over
    };

    // The socket for a configuration folder: a name derived from the folder, in the runtime
    // folder (empty when no folder fits a socket path).
    static QString socket_path(const QString& configDir);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands over to a running window, else starts listening.
    Role start();
    // Called on the UI thread each time a later start hands over.
    void setActivationHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    const QString& path() const { return path_; }

    // The request a later start sends, and the first one's answer.
    static QByteArray request();
    static QByteArray answer();

private:
    void onConnection();
    QString path_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> handler_;
};

// Brings the program's front window (an open dialog, else the main window) to the front.
void bring_application_to_front();

}  // namespace brv::core
