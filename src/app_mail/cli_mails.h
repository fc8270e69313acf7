#pragma once
#include <QSet>
#include <QStringList>

#include "app_mail/cli.h"
#include "mail/mail_record.h"

namespace brv::app {

// brievon-cli mails [--max N] [--token T]: one page of the configured provider as JSON.
CliCommand mails_cli_command();
int run_mails_command(const QStringList& args);

// The JSON text printed by the command (keys in a fixed order, UTF-8, one line).
// filed: the filed marks; a mail's "filed" is true when its unique id is among them.
QByteArray mails_page_json(const mail::MailPage& page, const QSet<QString>& filed = {});

}  // namespace brv::app
