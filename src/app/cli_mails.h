#pragma once
#include <QSet>
#include <QStringList>

#include "app/cli.h"
#include "mail/mail_record.h"

namespace brv::app {

// brievon-cli mails [--max N] [--token T] [--sha256]: one page of the configured provider as JSON.
void add_mails_cli_bodies(CliBodies& bodies);
int run_mails_command(const QStringList& args);

// The JSON text printed by the command (keys in a fixed order, UTF-8, one line).
// filed: the filed marks; a mail's "filed" is true when its unique id is among them.
// sha256: each attachment's digest (its content decoded); null without it.
QByteArray mails_page_json(const mail::MailPage& page, const QSet<QString>& filed = {}, bool sha256 = false);

}  // namespace brv::app
