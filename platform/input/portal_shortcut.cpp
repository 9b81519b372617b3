#include "platform/input/portal_shortcut.h"

#include <ostream>
#include <random>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>

namespace turnova::input {

namespace {

// The portal's names, from its documentation (xdg-desktop-portal).
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

const QString kShortcutId = QStringLiteral("esci");
const QString kShortcutDescription = QStringLiteral("Esci da TURNOVA");
// The key as the freedesktop shortcuts format names it: xkbcommon's keysym without its prefix.
const QString kPreferredTrigger = QStringLiteral("Escape");

// A method call's reply at start: the bus starting the portal on demand takes a second or two on
// a desktop; a portal that has not answered in this long is taken as absent.
constexpr int kAnswerWithinMs = 5000;

// Request::Response's codes.
constexpr uint kResponseSuccess = 0;
constexpr uint kResponseCancelled = 1;

// One shortcut as BindShortcuts takes and answers it: (sa{sv}).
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

}  // namespace turnova::input

Q_DECLARE_METATYPE(turnova::input::Shortcut)

namespace turnova::input {

namespace {

// The errors that say a name, an object, an interface or a method is not there at all.
bool isAbsence(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}

// The same for a property; GDBus answers an interface it does not have with InvalidArgs.
bool isAbsentProperty(const QString& error) {
    return isAbsence(error) || error == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty") ||
           error == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs");
}

std::string errorText(const QDBusMessage& reply) {
    return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
}

// A path's object as the portal names a request or a session: the caller's unique name without
// its colon, dots as underscores.
QString senderElement(const QDBusConnection& bus) {
    QString name = bus.baseService();
    if (name.startsWith(QLatin1Char(':'))) name.remove(0, 1);
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// Unguessable, as the portal's documentation asks, and an object path's element.
QString newToken() {
    std::random_device random;
    return QStringLiteral("turnova_%1").arg(static_cast<qulonglong>(random()) << 32 | random(), 16, 16, QLatin1Char('0'));
}

// The portal gives the session's handle as a string (its documentation keeps that for
// compatibility); an object path is taken as well.
QString objectPathText(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

class PortalShortcut::Session final : public QObject {
    Q_OBJECT
public:
    Session(QDBusConnection bus, std::shared_ptr<InputHub> hub, std::ostream& log)
        : bus_(std::move(bus)), hub_(std::move(hub)), log_(log) {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
    }

    ~Session() override {
        disconnectAll();
        closeSession();
        hub_->markVanished();
    }

    State state() const { return state_; }

    // The steps taken at start; false with why set where the portal does not serve.
    bool start(const QString& appId, std::string& why) {
        if (!bus_.isConnected()) {
            why = "nessun bus di sessione D-Bus";
            return false;
        }
        // Before any other call to the portal, as its documentation asks; a portal before the
        // Registry (Debian 12's 1.16) knows the program by its connection alone.
        QDBusMessage registration = QDBusMessage::createMethodCall(kService, kPath, kRegistry, QStringLiteral("Register"));
        registration << appId << QVariantMap{};
        const QDBusMessage registered = bus_.call(registration, QDBus::Block, kAnswerWithinMs);
        if (registered.type() == QDBusMessage::ErrorMessage) {
            const QString error = registered.errorName();
            if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                why = "nessun portale del desktop (" + kService.toStdString() + ") sul bus di sessione";
                return false;
            }
            if (!isAbsence(error)) {
                why = "il portale del desktop rifiuta di registrare il programma (" + errorText(registered) + ")";
                return false;
            }
        }
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
        get << kShortcuts << QStringLiteral("version");
        const QDBusMessage version = bus_.call(get, QDBus::Block, kAnswerWithinMs);
        if (version.type() == QDBusMessage::ErrorMessage) {
            why = isAbsentProperty(version.errorName())
                      ? "il portale del desktop non offre le scorciatoie globali (GlobalShortcuts)"
                      : "il portale del desktop non risponde (" + errorText(version) + ")";
            return false;
        }
        bus_.connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
        bus_.connect(kService, kPath, kShortcuts, QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusMessage)));
        const QString token = newToken();
        QDBusMessage create = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, QStringLiteral("CreateSession"));
        create << QVariantMap{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), newToken()}};
        return ask(create, token, SLOT(onSessionCreated(QDBusMessage)), why);
    }

private Q_SLOTS:
    void onSessionCreated(const QDBusMessage& response) {
        uint code = 0;
        QVariantMap results;
        if (!takeResponse(response, code, results)) return;
        if (code != kResponseSuccess) return refuse(answerText("la sessione delle scorciatoie", code));
        sessionPath_ = objectPathText(results.value(QStringLiteral("session_handle")));
        if (sessionPath_.isEmpty()) return refuse("il portale non ha dato la sessione delle scorciatoie");
        bus_.connect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
        const QString token = newToken();
        QDBusMessage bind = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, QStringLiteral("BindShortcuts"));
        const QList<Shortcut> shortcuts{{kShortcutId,
                                         {{QStringLiteral("description"), kShortcutDescription},
                                          {QStringLiteral("preferred_trigger"), kPreferredTrigger}}}};
        bind << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariant::fromValue(shortcuts) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token}};
        std::string why;
        if (!ask(bind, token, SLOT(onBound(QDBusMessage)), why)) refuse(why);
    }

    void onBound(const QDBusMessage& response) {
        uint code = 0;
        QVariantMap results;
        if (!takeResponse(response, code, results)) return;
        if (code != kResponseSuccess) return refuse(answerText("la scorciatoia globale per Esc", code));
        QList<Shortcut> bound;
        results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> bound;
        for (const Shortcut& s : bound) {
            if (s.id != kShortcutId) continue;
            state_ = State::Bound;
            const QString trigger = s.properties.value(QStringLiteral("trigger_description")).toString();
            log_ << "turnova: ingresso: Esc: scorciatoia globale del desktop"
                 << (trigger.isEmpty() ? std::string() : " (" + trigger.toStdString() + ")") << ", in secondo piano\n";
            log_.flush();
            return;
        }
        refuse("il desktop non ha legato la scorciatoia globale per Esc");
    }

    void onActivated(const QDBusMessage& signal) {
        if (isOurs(signal)) hub_->setEscape(true, true);
    }

    void onDeactivated(const QDBusMessage& signal) {
        if (isOurs(signal)) hub_->setEscape(false, false);
    }

    void onClosed(const QDBusMessage&) {
        hub_->markVanished();
        disconnectAll();
        sessionPath_.clear();
        refuse("il portale ha chiuso la sessione delle scorciatoie");
    }

private:
    // Calls `call`, whose request's handle ends in `token`, with `slot` listening to the request's
    // Response from before the call, as the portal's documentation asks; where the portal answers
    // with another handle (older portals), the slot listens there instead.
    bool ask(const QDBusMessage& call, const QString& token, const char* slot, std::string& why) {
        const QString expected = kPath + QStringLiteral("/request/") + senderElement(bus_) + QLatin1Char('/') + token;
        listen(expected, slot);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, kAnswerWithinMs);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() != 1) {
            unlisten();
            why = "il portale del desktop rifiuta " + call.member().toStdString() + " (" +
                  (reply.type() == QDBusMessage::ErrorMessage ? errorText(reply) : std::string("risposta senza handle")) + ")";
            return false;
        }
        const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
        if (handle != expected) {
            unlisten();
            listen(handle, slot);
        }
        return true;
    }

    void listen(const QString& request, const char* slot) {
        requestPath_ = request;
        requestSlot_ = slot;
        bus_.connect(kService, request, kRequest, QStringLiteral("Response"), this, slot);
    }

    void unlisten() {
        if (requestPath_.isEmpty()) return;
        bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this, requestSlot_);
        requestPath_.clear();
    }

    void disconnectAll() {
        unlisten();
        bus_.disconnect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
        bus_.disconnect(kService, kPath, kShortcuts, QStringLiteral("Deactivated"), this,
                        SLOT(onDeactivated(QDBusMessage)));
        if (!sessionPath_.isEmpty())
            bus_.disconnect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
    }

    // A request's Response, (ua{sv}); the request is over.
    bool takeResponse(const QDBusMessage& response, uint& code, QVariantMap& results) {
        unlisten();
        const QList<QVariant> args = response.arguments();
        if (response.signature() != QLatin1String("ua{sv}") || args.size() != 2) {
            refuse("il portale ha risposto con " + response.signature().toStdString() + " in luogo di ua{sv}");
            return false;
        }
        code = args[0].toUInt();
        const QDBusArgument map = args[1].value<QDBusArgument>();
        map >> results;
        return true;
    }

    static std::string answerText(const std::string& what, uint code) {
        return what + (code == kResponseCancelled ? " è stata rifiutata" : " non è stata concessa") +
               " (risposta " + std::to_string(code) + " del portale)";
    }

    bool isOurs(const QDBusMessage& signal) const {
        const QList<QVariant> args = signal.arguments();
        return state_ == State::Bound && args.size() >= 2 && objectPathText(args[0]) == sessionPath_ &&
               args[1].toString() == kShortcutId;
    }

    // Asks the portal to end the session, without waiting for its answer.
    void closeSession() {
        if (sessionPath_.isEmpty()) return;
        bus_.call(QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close")),
                  QDBus::NoBlock);
        sessionPath_.clear();
    }

    // Said once: after it Escape acts only while the window has the focus.
    void refuse(const std::string& why) {
        if (state_ == State::Refused) return;
        state_ = State::Refused;
        disconnectAll();
        closeSession();
        hub_->markVanished();
        log_ << "turnova: ingresso: " << why << ": Esc agisce solo mentre la finestra ha il fuoco\n";
        log_.flush();
    }

    QDBusConnection bus_;
    std::shared_ptr<InputHub> hub_;
    std::ostream& log_;
    State state_ = State::Asked;
    QString sessionPath_;
    QString requestPath_;  // the request listened to; empty: none
    const char* requestSlot_ = nullptr;
};

std::unique_ptr<PortalShortcut> PortalShortcut::open(const QDBusConnection& bus, const std::string& appId,
                                                     std::shared_ptr<InputHub> hub, std::ostream& log,
                                                     std::string& why) {
    auto session = std::make_unique<Session>(bus, std::move(hub), log);
    if (!session->start(QString::fromStdString(appId), why)) return nullptr;
    return std::unique_ptr<PortalShortcut>(new PortalShortcut(std::move(session)));
}

PortalShortcut::PortalShortcut(std::unique_ptr<Session> session) : session_(std::move(session)) {}

PortalShortcut::~PortalShortcut() = default;

PortalShortcut::State PortalShortcut::state() const { return session_->state(); }

}  // namespace turnova::input

#include "portal_shortcut.moc"
