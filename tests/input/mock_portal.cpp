// A stand-in for the XDG desktop portal on a private session bus: it owns
// org.freedesktop.portal.Desktop and answers the Registry and GlobalShortcuts calls as the
// portal's documentation describes them, refusing a call of another signature or out of order,
// and writes every call it receives to its log, one line each. SIGUSR1 sends the bound
// shortcut's Activated, SIGUSR2 its Deactivated.
// Usage: mock_portal LOG [--no-registry] [--no-global-shortcuts] [--create=error]
//                        [--bind=grant|refuse|none]

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QSocketNotifier>
#include <QStringList>

namespace {

// Root of the served tree. Request and session handles are built as paths below it, and the
// SubPath registration in main brings calls on those paths to the same Portal object.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One element of the a(sa{sv}) array that BindShortcuts receives and its Response carries back.
// The two stream operators fix the wire form, so both must keep the id first and the properties
// second, between the structure's begin and end.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}

}  // namespace

// The macro has to stand at global scope, which is why the unnamed namespace closes above and
// opens again below.
Q_DECLARE_METATYPE(Shortcut)

namespace {

// The defaults make a portal that offers everything and grants what it is asked; each command line
// option takes one thing away.
struct Options {
    bool registry = true;
    bool globalShortcuts = true;
    bool createFails = false;
    // "grant" binds every shortcut asked for and "refuse" answers with code 1. Another value, such
    // as "none", answers with success and an empty list.
    QString bind = QStringLiteral("grant");
};

// Reads an a{sv} argument, which Qt delivers as a QDBusArgument still to be demarshalled. Callers
// check the message's signature first, so that the value really holds a map.
QVariantMap mapOf(const QVariant& v) {
    QVariantMap map;
    v.value<QDBusArgument>() >> map;
    return map;
}

// Serves the whole object tree through handleMessage. A session grows over several calls:
// CreateSession sets session_, BindShortcuts checks it and sets boundId_, and shortcutSignal needs
// both.
class Portal final : public QDBusVirtualObject {
public:
    Portal(Options options, const std::string& logPath) : options_(std::move(options)), log_(logPath) {}

    // The flush in std::endl matters: the log is read by another process while this one still
    // runs.
    void say(const QString& line) {
        log_ << line.toStdString() << std::endl;
    }

    QString introspect(const QString&) const override { return {}; }

    // Picks the branch by interface and member, not by object path. A branch fills in reply and
    // line, and the common end logs and sends them; the two that also owe a Response signal do
    // both themselves and return early. Returning true tells Qt that the message has been answered
    // here, false leaves it to Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString call = message.interface() + QLatin1Char('.') + message.member();
        const QList<QVariant> args = message.arguments();
        QString line = call + QLatin1Char(' ') + message.signature();
        QDBusMessage reply;
        // Only prepares the error and extends the log line, for instance to
        // "org.freedesktop.DBus.Properties.Get ss refused: no such interface". Sending is left to
        // the end of the method.
        const auto refuse = [&](const QString& error, const QString& why) {
            reply = message.createErrorReply(error, why);
            line += QStringLiteral(" refused: ") + why;
        };
        // The caller's unique name in the form handle paths use: ":1.42" loses its colon and
        // becomes "1_42". A caller can thus work out its request path beforehand and listen on it
        // before it calls.
        const QString sender = QString(message.service()).remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));

        if (call == QLatin1String("org.freedesktop.host.portal.Registry.Register")) {
            if (!options_.registry) {
                refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no Registry"));
            } else if (message.signature() != QLatin1String("sa{sv}")) {
                refuse(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("signature"));
            } else if (portalCalled_) {
                // Register has to come before CreateSession and BindShortcuts. Reading a property
                // does not set portalCalled_, so a Get may precede it.
                refuse(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("after a portal call"));
            } else {
                line += QLatin1Char(' ') + args[0].toString();
                reply = message.createReply();
            }
        } else if (call == QLatin1String("org.freedesktop.DBus.Properties.Get")) {
            // The signature is tested first, so args[0] and args[1] are looked at only when both
            // exist.
            if (message.signature() == QLatin1String("ss") && args[0].toString() == kShortcuts &&
                args[1].toString() == QLatin1String("version") && options_.globalShortcuts) {
                line += QLatin1Char(' ') + args[0].toString();
                // Get returns a variant (v), hence the QDBusVariant around the number; a bare 2u
                // would go out with signature u.
                reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u))));
            } else {
                refuse(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("no such interface"));
            }
        } else if (call == kShortcuts + QStringLiteral(".CreateSession")) {
            // Set before the arguments are checked, so even a refused call closes the door to
            // Register.
            portalCalled_ = true;
            // With another signature the map stays empty and args[0] is left alone; the test below
            // then refuses the call.
            const QVariantMap options = message.signature() == QLatin1String("a{sv}") ? mapOf(args[0]) : QVariantMap{};
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            const QString sessionToken = options.value(QStringLiteral("session_handle_token")).toString();
            if (message.signature() != QLatin1String("a{sv}") || token.isEmpty() || sessionToken.isEmpty()) {
                refuse(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("signature or tokens"));
            } else if (options_.createFails) {
                refuse(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("no session today"));
            } else {
                const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
                // A later CreateSession replaces the handle, and BindShortcuts then accepts only
                // the new one.
                session_ = kPath + QStringLiteral("/session/") + sender + QLatin1Char('/') + sessionToken;
                // The tokens' names are logged, not their values, so the line is the same
                // whichever tokens the caller picks.
                line += QStringLiteral(" handle_token session_handle_token");
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(request)));
                // The reply goes before the Response signal, so the caller holds the request's
                // path when the answer to it arrives.
                connection.send(reply);
                // session_ is a QString, so the handle travels as a string (s) and not as an
                // object path.
                respond(connection, request, 0, {{QStringLiteral("session_handle"), session_}});
                say(line);
                return true;
            }
        } else if (call == kShortcuts + QStringLiteral(".BindShortcuts")) {
            portalCalled_ = true;
            // Before a CreateSession session_ is empty, which no object path on the wire can
            // equal, so a bind out of order is refused here too.
            if (message.signature() != QLatin1String("oa(sa{sv})sa{sv}") ||
                args[0].value<QDBusObjectPath>().path() != session_) {
                refuse(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("signature or session"));
            } else {
                QList<Shortcut> asked;
                args[1].value<QDBusArgument>() >> asked;
                const QString token = mapOf(args[3]).value(QStringLiteral("handle_token")).toString();
                // Adds one stretch per shortcut, such as " esci description=Esci da TURNOVA
                // preferred_trigger=Escape". A property that was not sent shows as an empty value.
                for (const Shortcut& s : asked)
                    line += QStringLiteral(" %1 description=%2 preferred_trigger=%3")
                                .arg(s.id, s.properties.value(QStringLiteral("description")).toString(),
                                     s.properties.value(QStringLiteral("preferred_trigger")).toString());
                const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
                reply = message.createReply(QVariant::fromValue(QDBusObjectPath(request)));
                connection.send(reply);
                // Logged before the Response leaves, so whoever reacts to the outcome finds this
                // call already in the log.
                say(line);
                QList<Shortcut> bound;
                if (options_.bind == QLatin1String("grant"))
                    for (const Shortcut& s : asked) {
                        bound.push_back({s.id, {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                                                {QStringLiteral("trigger_description"), QStringLiteral("Esc")}}});
                        // With several shortcuts granted the last one asked for is kept, and the
                        // signals name that one.
                        boundId_ = s.id;
                    }
                // Code 1 is the user's refusal and carries no results. Code 0 with an empty list
                // is a success that bound nothing; in both cases boundId_ is not touched.
                if (options_.bind == QLatin1String("refuse"))
                    respond(connection, request, 1, {});
                else
                    respond(connection, request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
                return true;
            }
        } else if (call == QLatin1String("org.freedesktop.portal.Session.Close")) {
            line += QLatin1Char(' ') + message.path();
            reply = message.createReply();
        } else {
            refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("not a portal call"));
        }
        say(line);
        connection.send(reply);
        return true;
    }

    // Sends the signal with the session, the shortcut's id, a time in milliseconds and an empty
    // map (osta{sv}). While nothing is bound it neither sends nor logs.
    void shortcutSignal(const QDBusConnection& connection, const QString& name) {
        if (boundId_.isEmpty()) return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, name);
        signal << QVariant::fromValue(QDBusObjectPath(session_)) << boundId_
               << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap{};
        connection.send(signal);
        say(QStringLiteral("sent ") + name);
    }

private:
    // Sends the deferred half of a portal call: a Response signal on the request's own path, with
    // the code and the results (ua{sv}).
    void respond(const QDBusConnection& connection, const QString& request, uint code, const QVariantMap& results) {
        QDBusMessage response =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        connection.send(response);
    }

    Options options_;
    std::ofstream log_;
    bool portalCalled_ = false;
    QString session_;
    QString boundId_;
};

}  // namespace

int main(int argc, char* argv[]) {
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGUSR2);
    // Blocked signals wait for signalfd instead of ending the process, which is what SIGUSR1 and
    // SIGUSR2 do by default. This comes before Qt starts so that threads created later inherit the
    // mask.
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    const int signalFd = signalfd(-1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mock_portal LOG [options]\n");
        return 2;
    }
    // Both registrations are needed before the first BindShortcuts: the list is read from the call
    // and written into the Response through them.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    Options options;
    // Starts after the log's path in argv[1]. An unknown option is ignored; for "--bind=refuse",
    // mid(7) drops the seven characters of "--bind=" and leaves "refuse".
    for (int i = 2; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--no-registry")) options.registry = false;
        else if (a == QLatin1String("--no-global-shortcuts")) options.globalShortcuts = false;
        else if (a == QLatin1String("--create=error")) options.createFails = true;
        else if (a.startsWith(QLatin1String("--bind="))) options.bind = a.mid(7);
    }
    Portal portal(options, argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is taken, so a caller that sees the name on the bus
    // finds something behind it.
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "mock_portal: cannot serve on the session bus: %s\n",
                     bus.lastError().message().toLocal8Bit().constData());
        return 1;
    }
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        // Reads until the non-blocking descriptor is empty. Two signals of the same kind that
        // arrive before a read merge into one, as standard signals do not queue.
        while (::read(signalFd, &info, sizeof info) == sizeof info)
            portal.shortcutSignal(bus, info.ssi_signo == SIGUSR1 ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
    });
    // Written once the object and the name are both in place, so a reader of the log can take it
    // as the start of service.
    portal.say(QStringLiteral("ready"));
    return app.exec();
}
