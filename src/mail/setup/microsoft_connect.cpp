#include "mail/setup/microsoft_connect.h"

#include <QApplication>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <exception>
#include <memory>

#include "core/config.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/progress.h"
#include "mail/imap/imap_client.h"
#include "mail/log.h"
#include "mail/microsoft_mailbox.h"
#include "mail/microsoft_oauth.h"
#include "mail/oauth_loopback.h"
#include "mail/setup/provider_setup.h"

namespace brv::mail::setup {

namespace {

bool g_signin_running = false;
bool g_signin_due = false;

const QString kErrorTitle = QStringLiteral("🟦 Microsoft — Erreur");
const QString kErrorText = QStringLiteral(
    "Connexion Microsoft impossible.\n\n1) Vérifie ta connexion Internet.\n2) Re-clique sur 🟦 Microsoft.");
const QString kTestTitle = QStringLiteral("🧪 IMAP Microsoft");
const QString kNoClientIdText = QStringLiteral(
    "Connexion Microsoft impossible : cette installation n'a pas d'identifiant d'application Microsoft "
    "(client_id manquant).\n\nLe fournisseur mail n'a pas été changé. Contacte le support.");

QString stringMember(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QString plainValue(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == static_cast<double>(static_cast<qint64>(d)) ? QString::number(static_cast<qint64>(d)) : QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("(non défini)");
}

// What the ImapClient's error text carries inside its last parentheses (the server's words).
QString serverWords(const QString& text)
{
    const int open = text.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && text.endsWith(QLatin1Char(')')))
        return text.mid(open + 1, text.size() - open - 2);
    return text;
}

}  // namespace

bool microsoft_signin_running() { return g_signin_running; }

bool microsoft_signin_due() { return g_signin_due; }
void set_microsoft_signin_due(bool due) { g_signin_due = due; }

void connecter_microsoft_ui(QWidget* parent, const MicrosoftSignInOptions& options)
{
    core::assertUiThread("connecter_microsoft_ui");
    if (g_signin_running)
        return;
    g_signin_running = true;
    struct Reset {
        ~Reset() { g_signin_running = false; }
    } reset;

    // Nothing changes in the configuration before a sign-in succeeds: a failed attempt
    // leaves a working provider as it was.
    const QString clientId = _ms_get_client_id();
    if (clientId.isEmpty()) {
        qCWarning(lcMail) << "Microsoft sign-in: no client id in this build, the configuration or MS_CLIENT_ID";
        core::dialogs().error(parent, kErrorTitle, kNoClientIdText);
        return;
    }

    try {
        const auto [verifier, challenge] = generate_pkce_pair();
        const QString state = generate_state();
        const QString redirect = options.redirect_uri;
        const QString url = build_authorize_url(clientId, redirect, TENANT_COMMON, SIGNIN_SCOPES(), state, challenge,
                                                QStringLiteral("select_account"));

        // Listening before the browser opens: the callback cannot come too early.
        auto server = std::make_shared<LoopbackServer>(redirect, LoopbackPages::microsoft());
        core::dialogs().openUrl(QUrl(url, QUrl::StrictMode));

        const double wait = options.wait_sec;
        core::JobOptions waitOptions{MS_WAIT_TITLE, MS_WAIT_LABEL, true, QStringLiteral("microsoft_wait_dialog")};
        const TokenRecord tokens = core::runWithProgress(
            parent, waitOptions, [server, wait, clientId, verifier, state, redirect](core::JobProgress& progress) {
                const std::atomic<bool>& cancel = progress.cancelFlag();
                const AuthResult r = server->wait(wait, &cancel);
                if (r.code.isEmpty())
                    throw core::UserError(QStringLiteral("Code OAuth manquant (callback reçu mais aucun code)."));
                if (r.state != state)
                    throw core::UserError(
                        QStringLiteral("State OAuth différent de celui envoyé (réponse d'une autre demande de connexion)."));
                if (cancel.load())
                    throw LoopbackCancelled();
                return exchange_code_for_tokens(clientId, r.code, verifier, redirect, TENANT_COMMON, SIGNIN_SCOPES());
            });

        const QString access = stringMember(tokens, "access_token");
        if (access.isEmpty())
            throw core::UserError(QStringLiteral("Token manquant : access_token absent."));

        set_MS_TOKENS(tokens);
        const QString email = _ms_extract_email_from_id_token(stringMember(tokens, "id_token"));
        set_MS_EMAIL_USED(email.isEmpty() ? std::nullopt : std::optional<QString>(email));
        const MsSaveOutcome saved = _ms_save_auth(email, tokens);
        // The sign-in succeeded: from now on Microsoft is the provider, with this client id.
        try {
            core::update_user_config(QStringLiteral("microsoft_client_id"), clientId);
            core::set_mail_provider(QStringLiteral("microsoft"));
        } catch (const std::exception& e) {
            qCWarning(lcMail) << "Microsoft sign-in: configuration not written:" << core::errorText(e);
        }
        // The list shows this mailbox from its first page.
        mailbox_saved();

        const QString shownEmail = email.isEmpty() ? QStringLiteral("(non défini)") : email;
        if (!saved.tokensStored) {
            // Signed in for this run only: said before the user finds out at the next start.
            core::dialogs().warning(
                parent, QStringLiteral("🟦 Microsoft — Jeton non enregistré"),
                QStringLiteral("Connexion Microsoft réussie pour cette session (compte : %1), mais jeton non enregistré "
                               "dans le trousseau (%2).\n\nAu prochain démarrage, il faudra refaire 🟦 Microsoft "
                               "(menu « Configurer Microsoft »).")
                    .arg(shownEmail, saved.keychainError));
        } else if (core::is_debug_enabled()) {
            const QString text =
                QStringLiteral("OAuth Microsoft OK.\n\n- email: %1\n- access_token: OK (%2 chars)\n- refresh_token: %3\n"
                               "- scope: %4\n- expires_in: %5")
                    .arg(shownEmail)
                    .arg(access.size())
                    .arg(stringMember(tokens, "refresh_token").isEmpty() ? QStringLiteral("ABSENT") : QStringLiteral("OK"))
                    .arg(stringMember(tokens, "scope"))
                    .arg(plainValue(tokens.value(QStringLiteral("expires_in"))));
            core::dialogs().info(parent, QStringLiteral("🟦 Microsoft — Debug OAuth ✅"), text);
        } else {
            core::dialogs().info(parent, QStringLiteral("🟦 Microsoft — Connexion OK ✅"),
                                 QStringLiteral("Connexion Microsoft réussie.\n\nCompte : ") + shownEmail);
        }
    } catch (const std::exception& e) {
        qCWarning(lcMail) << "Microsoft sign-in failed:" << core::errorText(e);
        const auto [title, text] = core::user_friendly_error(kErrorTitle, kErrorText, &e);
        core::dialogs().error(parent, title, text);
    } catch (...) {
        qCWarning(lcMail) << "Microsoft sign-in failed (unknown error)";
        core::dialogs().error(parent, kErrorTitle, kErrorText);
    }
}

void test_imap_microsoft_ui(QWidget* parent)
{
    try {
        const TokenRecord tokens = MS_TOKENS();
        if (tokens.isEmpty()) {
            core::dialogs().warning(parent, kTestTitle,
                                    QStringLiteral("Aucun token Microsoft en mémoire.\n\nClique d'abord sur 🟦 Microsoft "
                                                   "pour t'authentifier."));
            return;
        }
        const QJsonValue ev = core::_load_user_config().value(QStringLiteral("microsoft_email"));
        QString email = ev.isString() ? ev.toString().trimmed() : QString();
        if (email.isEmpty())
            email = MS_EMAIL_USED().value_or(QString()).trimmed();
        if (email.isEmpty()) {
            core::dialogs().warning(parent, kTestTitle,
                                    QStringLiteral("Email Microsoft manquant.\n\nRe-clique sur 🟦 Microsoft pour finaliser "
                                                   "la connexion."));
            return;
        }
        const QString clientId = _ms_get_client_id();
        core::runWithProgress(parent, kTestTitle, QStringLiteral("Test IMAP Microsoft en cours…"), [=] {
            const TokenRecord valid =
                ensure_valid_access_token(clientId, tokens, DEFAULT_REDIRECT_URI, TENANT_COMMON, MAILBOX_SCOPES());
            const QString access = stringMember(valid, "access_token");
            if (access.isEmpty())
                throw core::UserError(QStringLiteral("access_token absent après ensure_valid_access_token()."));
            imap::ImapClient client;
            try {
                client.connect(ms_imap_host(), ms_imap_port(), true);
            } catch (const imap::ImapError& e) {
                throw core::UserError(e.text());
            }
            try {
                client.authenticateXOAuth2(email, access, true);
            } catch (const imap::ImapError& e) {
                client.logout();
                if (e.kind() == imap::ImapError::Kind::Auth)
                    throw core::UserError(QStringLiteral("AUTHENTICATE failed: NO ") + serverWords(e.text()));
                throw core::UserError(e.text());
            }
            QString selectError;
            try {
                client.examine(QStringLiteral("INBOX"));
            } catch (const imap::ImapError& e) {
                selectError = e.kind() == imap::ImapError::Kind::Command ? QStringLiteral("SELECT INBOX KO: NO ")
                                                                               + serverWords(e.text())
                                                                         : e.text();
            }
            client.logout();
            if (!selectError.isEmpty())
                throw core::UserError(selectError);
        });
        core::dialogs().info(parent, kTestTitle, QStringLiteral("IMAP XOAUTH2 OK ✅\nSELECT INBOX OK ✅"));
    } catch (const std::exception& e) {
        core::dialogs().error(parent, kTestTitle + QStringLiteral(" — Erreur"), core::errorText(e));
    } catch (...) {
        core::log_current_failure(lcMail(), "Microsoft IMAP test");
        core::dialogs().error(parent, kTestTitle + QStringLiteral(" — Erreur"), QStringLiteral("Erreur inconnue"));
    }
}

}  // namespace brv::mail::setup
